// SPDX-License-Identifier: GPL-3.0-or-later
// Per-character font fallback: a typeface that draws what its font has with that font and every other
// character with the first installed font that has it.
#include "visual/ScriptFonts.h"
#include "core/PluginProcessor.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gwk
{
namespace
{
/** A glyph of a fallback font is numbered (font index + 1) << glyphShift | character; the font's own
    glyphs (characters for the framework's Linux typefaces) stay below 1 << glyphShift. */
constexpr int glyphShift = 21;
constexpr int characterMask = (1 << glyphShift) - 1;
constexpr int maxFallbackFaces = 255;
/** The glyph of an invisible format character: drawn as nothing, no wider than nothing. */
constexpr int invisibleGlyph = -1;

/** Zero-width characters that only steer how their neighbours are shown (joiners, variation
    selectors, direction marks, the byte order mark, tags): drawn as nothing. */
bool isInvisibleFormatCharacter (juce::juce_wchar c) noexcept
{
    return (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064)
           || (c >= 0x2066 && c <= 0x2069) || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff
           || (c >= 0xe0000 && c <= 0xe007f) || (c >= 0xe0100 && c <= 0xe01ef);
}

/** Characters the font keeps as it has always drawn them, never looked up elsewhere. */
bool isControlCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

//==============================================================================
/** The installed fonts a character can fall back to, in the order they are tried. Found once, through
    the system's font configuration; each font's file is read only when a character first needs it. */
class FallbackFaces : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FallbackFaces>;

    FallbackFaces()
    {
        if (FcInit() == FcFalse)
            return;
        auto* pattern = FcNameParse (reinterpret_cast<const FcChar8*> ("sans-serif"));
        if (pattern == nullptr)
            return;
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);
        FcResult result = FcResultNoMatch;
        auto* sorted = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy (pattern);
        if (sorted == nullptr)
            return;

        std::vector<Face> found;
        for (int i = 0; i < sorted->nfont; ++i)
        {
            auto* font = sorted->fonts[i];
            FcChar8* file = nullptr;
            FcChar8* family = nullptr;
            FcCharSet* charset = nullptr;
            int index = 0;
            FcBool outline = FcFalse, colour = FcFalse;
            if (FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch
                || FcPatternGetString (font, FC_FAMILY, 0, &family) != FcResultMatch
                || FcPatternGetCharSet (font, FC_CHARSET, 0, &charset) != FcResultMatch)
                continue;
            FcPatternGetInteger (font, FC_INDEX, 0, &index);
            FcPatternGetBool (font, FC_OUTLINE, 0, &outline);
            FcPatternGetBool (font, FC_COLOR, 0, &colour);
            // The framework draws outlines only (no colour bitmaps), and reads the first face of a file.
            if (outline == FcFalse || colour != FcFalse || index != 0)
                continue;
            const auto familyName = juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (family)));
            // One face per family: the one the configuration prefers for plain sans-serif text.
            if (std::any_of (found.begin(), found.end(), [&] (const Face& f) { return f.family == familyName; }))
                continue;
            found.push_back ({ juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (file))), familyName,
                               FcCharSetCopy (charset), nullptr, false });
        }
        FcFontSetDestroy (sorted);

        // The families every prepared machine has come first, in their fixed order.
        for (const auto& preferred : preferredFallbackFamilies())
            for (auto it = found.begin(); it != found.end(); ++it)
                if (it->family == preferred)
                {
                    faces.push_back (std::move (*it));
                    found.erase (it);
                    break;
                }
        for (auto& face : found)
            if ((int) faces.size() < maxFallbackFaces)
                faces.push_back (std::move (face));
            else
                FcCharSetDestroy (face.charset);
    }

    ~FallbackFaces() override
    {
        for (auto& face : faces)
            FcCharSetDestroy (face.charset);
    }

    /** The first face that has the character, or -1. */
    int findFaceFor (juce::juce_wchar c)
    {
        const std::lock_guard<std::mutex> hold (mutex);
        if (const auto it = choice.find (c); it != choice.end())
            return it->second;
        int chosen = -1;
        for (size_t i = 0; i < faces.size() && chosen < 0; ++i)
            if (FcCharSetHasChar (faces[i].charset, (FcChar32) c) != FcFalse && typefaceLocked (i) != nullptr)
                chosen = (int) i;
        choice.emplace (c, chosen);
        return chosen;
    }

    /** The face's typeface (read from its file the first time); null when the file cannot be read. */
    juce::Typeface::Ptr typeface (int index)
    {
        const std::lock_guard<std::mutex> hold (mutex);
        return index >= 0 && index < (int) faces.size() ? typefaceLocked ((size_t) index) : nullptr;
    }

    juce::StringArray families() const
    {
        juce::StringArray names;
        for (const auto& face : faces)
            names.add (face.family);
        return names;
    }

private:
    struct Face
    {
        juce::String file;
        juce::String family;
        FcCharSet* charset = nullptr;
        juce::Typeface::Ptr typeface;
        bool unreadable = false;
    };

    juce::Typeface* typefaceLocked (size_t index)
    {
        auto& face = faces[index];
        if (face.typeface == nullptr && ! face.unreadable)
        {
            // A collection's (.ttc) first face too, which the framework's own font list leaves out.
            juce::MemoryBlock data;
            if (juce::File (face.file).loadFileAsData (data) && data.getSize() > 0)
                face.typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
            face.unreadable = face.typeface == nullptr || face.typeface->getName().isEmpty();
            if (face.unreadable)
                face.typeface = nullptr;
        }
        return face.typeface.get();
    }

    std::vector<Face> faces;
    std::mutex mutex;
    std::unordered_map<juce::juce_wchar, int> choice;
};

FallbackFaces::Ptr sharedFallbackFaces()
{
    static std::mutex mutex;
    static FallbackFaces::Ptr faces;
    const std::lock_guard<std::mutex> hold (mutex);
    if (faces == nullptr)
        faces = new FallbackFaces();
    return faces;
}

//==============================================================================
/** The font's own typeface with the fallback faces behind it. Its name and style are the font's, so
    a font made with it equals the font and draws the font's own glyphs from the same glyph cache.
    The fallback faces are looked for only when a character the font lacks first turns up. */
class ScriptFallbackTypeface final : public juce::Typeface
{
public:
    explicit ScriptFallbackTypeface (const juce::Font& font)
        : juce::Typeface (font.getTypefaceName(), font.getTypefaceStyle()), own (font.getTypefacePtr())
    {
    }

    float getAscent() const override { return own->getAscent(); }
    float getDescent() const override { return own->getDescent(); }
    float getHeightToPointsFactor() const override { return own->getHeightToPointsFactor(); }
    bool isHinted() const override { return own->isHinted(); }

    float getStringWidth (const juce::String& text) override
    {
        if (drawsWhole (text))
            return own->getStringWidth (text);
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        getGlyphPositions (text, glyphs, offsets);
        return offsets.isEmpty() ? 0.0f : offsets.getLast();
    }

    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        if (drawsWhole (text))
        {
            own->getGlyphPositions (text, glyphs, xOffsets);
            return;
        }

        // Runs of characters drawn by one face, each laid out by that face, one glyph per character.
        xOffsets.add (0.0f);
        float x = 0.0f;
        auto p = text.getCharPointer();
        while (! p.isEmpty())
        {
            const int face = faceFor (*p);
            auto end = p;
            int count = 0;
            while (! end.isEmpty() && faceFor (*end) == face)
            {
                ++end;
                ++count;
            }
            if (face == invisibleRun)
            {
                for (int i = 0; i < count; ++i)
                {
                    glyphs.add (invisibleGlyph);
                    xOffsets.add (x);
                }
            }
            else
            {
                auto* typeface = face == ownRun ? own.get() : fallbacks().typeface (face).get();
                juce::Array<int> runGlyphs;
                juce::Array<float> runOffsets;
                typeface->getGlyphPositions (juce::String (p, end), runGlyphs, runOffsets);
                for (int i = 0; i < count; ++i)
                {
                    const int glyph = runGlyphs[i];
                    glyphs.add (face == ownRun || glyph < 0 ? glyph : ((face + 1) << glyphShift) | (glyph & characterMask));
                    xOffsets.add (x + runOffsets[i + 1]);
                }
                x += runOffsets[count];
            }
            p = end;
        }
    }

    bool getOutlineForGlyph (int glyph, juce::Path& path) override
    {
        if (glyph == invisibleGlyph)
            return false;
        auto [typeface, number] = decode (glyph);
        return typeface != nullptr && typeface->getOutlineForGlyph (number, path);
    }

    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
    {
        if (glyph == invisibleGlyph)
            return nullptr;
        auto [typeface, number] = decode (glyph);
        return typeface != nullptr ? typeface->getEdgeTableForGlyph (number, transform, fontHeight) : nullptr;
    }

    /** Whether the character is one no installed font draws (the font's replacement shows). */
    bool isMissing (juce::juce_wchar c)
    {
        return ! isControlCharacter (c) && ! isInvisibleFormatCharacter (c) && ! ownHas (c) && fallbacks().findFaceFor (c) < 0;
    }

private:
    static constexpr int ownRun = -1;
    static constexpr int invisibleRun = -2;

    /** The run a character belongs to: the font's own, an invisible one, or a fallback face's index. */
    int faceFor (juce::juce_wchar c)
    {
        if (isInvisibleFormatCharacter (c))
            return invisibleRun;
        if (isControlCharacter (c) || ownHas (c))
            return ownRun;
        const int face = fallbacks().findFaceFor (c);
        return face >= 0 ? face : ownRun; // no font has it: the font's own replacement
    }

    /** True when the font draws every character of the text itself (or no other font has it). */
    bool drawsWhole (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (faceFor (*p) != ownRun)
                return false;
        return true;
    }

    /** Whether the font has a glyph of its own for the character: the framework's Linux typeface gives
        the font's replacement glyph (the same outline, the same advance) for a character it lacks. */
    bool ownHas (juce::juce_wchar c)
    {
        const std::lock_guard<std::mutex> hold (mutex);
        if (c < 128 && asciiKnown[(size_t) c])
            return asciiHas[(size_t) c];
        if (const auto it = has.find (c); it != has.end())
            return it->second;
        if (! replacementKnown)
        {
            // U+10FFFF is a noncharacter: no font maps it, so the font's replacement stands for it.
            own->getOutlineForGlyph (0x10ffff, replacementOutline);
            replacementAdvance = own->getStringWidth (juce::String::charToString (0x10ffff));
            replacementKnown = true;
        }
        juce::Path outline;
        own->getOutlineForGlyph ((int) c, outline);
        const bool result = ! (outline == replacementOutline
                               && own->getStringWidth (juce::String::charToString (c)) == replacementAdvance);
        if (c < 128)
        {
            asciiKnown[(size_t) c] = true;
            asciiHas[(size_t) c] = result;
        }
        else
            has.emplace (c, result);
        return result;
    }

    std::pair<juce::Typeface::Ptr, int> decode (int glyph)
    {
        const int face = (glyph >> glyphShift) - 1;
        if (face < 0)
            return { own, glyph };
        return { fallbacks().typeface (face), glyph & characterMask };
    }

    FallbackFaces& fallbacks()
    {
        std::call_once (facesFound, [this] { faces = sharedFallbackFaces(); });
        return *faces;
    }

    juce::Typeface::Ptr own;
    std::once_flag facesFound;
    FallbackFaces::Ptr faces;
    std::mutex mutex;
    std::array<bool, 128> asciiKnown {};
    std::array<bool, 128> asciiHas {};
    std::unordered_map<juce::juce_wchar, bool> has;
    bool replacementKnown = false;
    juce::Path replacementOutline;
    float replacementAdvance = 0.0f;
};

/** One fallback typeface per font name and style, made on first use and kept. */
juce::ReferenceCountedObjectPtr<ScriptFallbackTypeface> fallbackTypefaceFor (const juce::Font& font)
{
    // The font's own typeface is made before the kept ones, so it is released after them.
    if (auto* already = dynamic_cast<ScriptFallbackTypeface*> (font.getTypefacePtr().get()))
        return already;
    static std::mutex mutex;
    static std::map<std::pair<juce::String, juce::String>, juce::ReferenceCountedObjectPtr<ScriptFallbackTypeface>> made;
    const std::pair<juce::String, juce::String> key { font.getTypefaceName(), font.getTypefaceStyle() };
    const std::lock_guard<std::mutex> hold (mutex);
    auto& typeface = made[key];
    if (typeface == nullptr)
        typeface = new ScriptFallbackTypeface (font);
    return typeface;
}
} // namespace

juce::Font withScriptFallback (const juce::Font& font)
{
    if (dynamic_cast<ScriptFallbackTypeface*> (font.getTypefacePtr().get()) != nullptr)
        return font;
    juce::Font result { juce::Typeface::Ptr { fallbackTypefaceFor (font).get() } };
    result.setHeight (font.getHeight());
    result.setHorizontalScale (font.getHorizontalScale());
    result.setExtraKerningFactor (font.getExtraKerningFactor());
    result.setUnderline (font.isUnderlined());
    return result;
}

juce::StringArray preferredFallbackFamilies()
{
    return { "DejaVu Sans", "WenQuanYi Micro Hei" };
}

juce::StringArray installedFallbackFamilies()
{
    return sharedFallbackFaces()->families();
}

juce::Array<juce::juce_wchar> findCharactersNoFontHas (const juce::String& text, const juce::Font& font)
{
    juce::Array<juce::juce_wchar> missing;
    auto typeface = fallbackTypefaceFor (font);
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (! missing.contains (*p) && typeface->isMissing (*p))
            missing.add (*p);
    return missing;
}

juce::String describeCharacters (const juce::Array<juce::juce_wchar>& characters)
{
    juce::StringArray parts;
    for (const auto c : characters)
    {
        auto part = "U+" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4);
        if (! isControlCharacter (c))
            part << " \"" << juce::String::charToString (c) << "\"";
        parts.add (part);
    }
    return parts.joinIntoString (", ");
}

namespace
{
/** The texts a film draws, each once: the overlay title, then the lyric lines in timeline order. */
juce::StringArray textsOfTheFilm (const GlowdeckProcessor& processor)
{
    juce::StringArray texts;
    if (processor.overlayTitleText.isNotEmpty())
        texts.add (processor.overlayTitleText);
    const juce::ScopedLock hold (processor.timelineModel.lock);
    for (const auto& clip : processor.timelineModel.lyricClips)
        texts.addIfNotAlreadyThere (clip.text);
    return texts;
}
} // namespace

juce::String summariseTextNoFontDraws (const GlowdeckProcessor& processor)
{
    juce::Array<juce::juce_wchar> all;
    for (const auto& text : textsOfTheFilm (processor))
        for (const auto c : findCharactersNoFontHas (text))
            all.addIfNotAlreadyThere (c);
    if (all.isEmpty())
        return {};
    return juce::String (all.size() == 1 ? "a character no installed font draws shows as a box in the film: "
                                         : "characters no installed font draws show as boxes in the film: ")
           + describeCharacters (all);
}

juce::StringArray describeTextNoFontDraws (const GlowdeckProcessor& processor)
{
    const auto texts = textsOfTheFilm (processor);
    juce::StringArray sentences;
    for (const auto& text : texts)
    {
        const auto missing = findCharactersNoFontHas (text);
        if (missing.isEmpty())
            continue;
        const bool isTitle = processor.overlayTitleText.isNotEmpty() && text == processor.overlayTitleText;
        sentences.add (juce::String (isTitle ? "The overlay title \"" : "The lyric line \"") + text + "\" has "
                       + (missing.size() == 1 ? "a character" : "characters") + " no installed font draws ("
                       + describeCharacters (missing) + "); "
                       + (missing.size() == 1 ? "it shows as a box" : "they show as boxes") + " in the film");
    }
    return sentences;
}
} // namespace gwk
