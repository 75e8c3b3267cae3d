// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/JsonParsing.h"

#include <gtest/gtest.h>

namespace
{
// Puts inner at the centre of levels arrays: nested (2, "1") gives [[1]].
juce::String nested (int levels, const juce::String& inner = {})
{
    return juce::String::repeatedString ("[", levels) + inner + juce::String::repeatedString ("]", levels);
}
} // namespace

// The first two texts are never closed, but the third is well-formed, so only its depth can get it
// refused.
TEST (JsonParsing, TextsNestedBeyondTheLimitAreRefusedBeforeParsing)
{
    // Each of these would take the framework's parser far down the stack.
    const juce::String hostile[] = {
        juce::String::repeatedString ("[", 50000),
        juce::String::repeatedString ("{\"a\":", 1000000),
        "{\"ok\": \"x\", \"deep\": " + nested (100000) + "}",
    };
    for (const auto& text : hostile)
    {
        // Starts non-void, so a void result shows that the failed call cleared it.
        juce::var result ("untouched");
        const auto outcome = gwk::parseJson (text, result);
        EXPECT_TRUE (outcome.failed());
        EXPECT_TRUE (result.isVoid());
        EXPECT_TRUE (gwk::parseJson (text).isVoid());
    }
}

TEST (JsonParsing, OnlyBracketsOutsideStringsCount)
{
    // The cases below hold only while kMaxJsonNesting lies from 401 to 600: an outer bracket
    // around nested (400) must pass, and one around nested (600) must not.
    const auto many = juce::String::repeatedString ("[", 600);
    struct Case
    {
        const char* name;
        juce::String text;
        bool parses;
    };
    // The refused texts with quotes are valid JSON apart from their depth of 601. A scan that lost
    // track of where a string ends would take their brackets for string text and let them through.
    // Two nested (400) side by side open 801 brackets but are never deeper than 401, so a count
    // that ignored closing brackets would refuse them.
    const Case cases[] = {
        { "at the limit", nested (gwk::kMaxJsonNesting), true },
        { "one past the limit", nested (gwk::kMaxJsonNesting + 1), false },
        { "brackets in a string", "[\"" + many + "\"]", true },
        { "brackets in a single-quoted string", "['" + many + "']", true },
        { "escaped quote keeps the string open", "[\"\\\"" + many + "\"]", true },
        { "escaped backslash closes the string", "[\"\\\\\", " + nested (600) + "]", false },
        { "double quote inside a single-quoted string", "['\"', " + nested (600) + "]", false },
        { "single quote inside a double-quoted string", "[\"'\", " + nested (600) + "]", false },
        { "closing brackets bring the depth down", "[" + nested (400) + "," + nested (400) + "]", true },
        { "object members", "{\"a\": {\"b\": [1, {\"c\": \"]]]}}}\"}]}}", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::var result;
        EXPECT_EQ (gwk::parseJson (c.text, result).wasOk(), c.parses);
        EXPECT_EQ (result.isVoid(), ! c.parses);
    }

    // A permitted text gives what the framework's parser gives.
    const auto text = juce::String ("{\"jobId\": \"j-1\", \"list\": [1, 2.5, \"[{\"], \"x\": 'y'}");
    // Compared as text because two separately parsed objects are different instances, which var's
    // own comparison tells apart.
    EXPECT_EQ (juce::JSON::toString (gwk::parseJson (text)), juce::JSON::toString (juce::JSON::parse (text)));
    EXPECT_EQ (gwk::parseJson (text)["jobId"].toString(), "j-1");

    // Not JSON at all stays a failure.
    EXPECT_TRUE (gwk::parseJson ("<html>").isVoid());
    EXPECT_TRUE (gwk::parseJson ({}).isVoid());
}
