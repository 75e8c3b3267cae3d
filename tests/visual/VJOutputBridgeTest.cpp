// SPDX-License-Identifier: GPL-3.0-or-later
// The live VJ frame file: header and pixel bytes, counter, in-place rewrites, refusal of planted
// files, failed writes and the deletion rules.
#include "visual/VJOutputBridge.h"

#include <gtest/gtest.h>
#include "support/TestSupport.h"

#include <array>
#include <csignal>
#include <functional>
#include <string>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using gwk::VJFrameHeader;
using gwk::VJOutputBridge;

/** Points the system temporary folder at a fresh test folder for the bridges made inside the test. */
class VJOutput : public ::testing::Test
{
protected:
    // JUCE's temporary folder lookup reads TMPDIR, so the variable has to change before a test
    // constructs its bridge. That is why it happens here and not inside the tests.
    void SetUp() override
    {
        // The value is copied into a std::string because the pointer from getenv may no longer
        // hold after setenv. If the variable was unset, the optional stays empty, which TearDown
        // keeps apart from a variable that was set to an empty text.
        if (const char* old = std::getenv ("TMPDIR"))
            previousTmpDir = old;
        ::setenv ("TMPDIR", dir.get().getFullPathName().toRawUTF8(), 1);
        frameFile = dir / "auralith_vj_frame.bin";
    }

    void TearDown() override
    {
        if (previousTmpDir)
            ::setenv ("TMPDIR", previousTmpDir->c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }

    // The result of the load is dropped, so a missing or unreadable file shows up only as a block
    // of the wrong size. Each call reads from disk again; a block fetched before a publish does
    // not follow the file.
    juce::MemoryBlock readFile() const
    {
        juce::MemoryBlock data;
        frameFile.loadFileAsData (data);
        return data;
    }

    gwk::test::ScopedTempDir dir;
    juce::File frameFile;
    std::optional<std::string> previousTmpDir;
};

juce::Image solidImage (int w, int h, juce::Colour c)
{
    // The last argument skips clearing the new pixels, which is fine only because clear() fills
    // the whole area on the next line.
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

// Builds the number byte by byte, so the result does not depend on the byte order of the machine
// running the test. The bytes 00 05 00 00 give 0x0500 = 1280. Each byte is widened to 32 unsigned
// bits before shifting, as a shift by 24 could otherwise reach the sign bit of an int. The caller
// must make sure that four bytes exist at the offset.
std::uint32_t le32 (const juce::MemoryBlock& data, size_t offset)
{
    const auto* b = static_cast<const unsigned char*> (data.getData()) + offset;
    return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24);
}

/** The four bytes a pixel of the colour must have in the file: premultiplied blue, green, red, alpha. */
std::array<unsigned char, 4> bgraBytes (juce::Colour c)
{
    const auto p = c.getPixelARGB(); // premultiplied
    return { p.getBlue(), p.getGreen(), p.getRed(), p.getAlpha() };
}

void expectPixel (const juce::MemoryBlock& data, size_t offset, juce::Colour c)
{
    // The values are compared as int so that a failure prints numbers instead of characters. There
    // is no bounds check, so the offset must lie at least four bytes before the end of the data.
    const auto want = bgraBytes (c);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ ((int) static_cast<const unsigned char*> (data.getData())[offset + i], (int) want[i])
            << "byte " << offset + i;
}
} // namespace

TEST_F (VJOutput, FileLivesInTheTemporaryFolderAndIsNotTouchedAtConstruction)
{
    VJOutputBridge bridge;
    EXPECT_EQ (bridge.frameFile, juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("auralith_vj_frame.bin"));
    EXPECT_EQ (bridge.frameFile, frameFile);
    EXPECT_FALSE (bridge.enabled);
    EXPECT_EQ (bridge.frameCounter, 0u);
    // Constructing a bridge must leave the disk alone; the file first appears with a successful
    // publish.
    EXPECT_FALSE (frameFile.exists());
}

TEST_F (VJOutput, HeaderAndRowBytes)
{
    // Three pixels per row, two rows, one of them semi-transparent: rows top first, BGRA premultiplied.
    const juce::Colour colours[2][3] = {
        { juce::Colour (0xff112233), juce::Colour (0xff445566), juce::Colour::fromRGBA (200, 100, 50, 128) },
        { juce::Colour (0xff000000), juce::Colour (0xffffffff), juce::Colour::fromRGBA (10, 250, 90, 64) } };
    juce::Image image (juce::Image::ARGB, 3, 2, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixelAt (x, y, colours[y][x]);

    VJOutputBridge bridge;
    bridge.enabled = true;
    ASSERT_TRUE (bridge.publishFrame (image));

    const auto data = readFile();
    // The header takes 16 bytes: four for the magic, then width, height and counter with four
    // each. Six pixels of four bytes follow, which makes 40 bytes with no padding between rows.
    ASSERT_EQ (data.getSize(), 16u + 3 * 2 * 4);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), 4), "ALVJ");
    EXPECT_EQ (le32 (data, 4), 3u);
    EXPECT_EQ (le32 (data, 8), 2u);
    EXPECT_EQ (le32 (data, 12), 1u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            expectPixel (data, 16 + (size_t) (y * 3 + x) * 4, colours[y][x]);
    // The premultiplied red of the half-transparent pixel is about half of 200.
    EXPECT_NEAR ((int) static_cast<const unsigned char*> (data.getData())[16 + 2 * 4 + 2], 100, 1);

    VJFrameHeader header;
    ASSERT_TRUE (bridge.readPublishedHeader (header));
    EXPECT_EQ (std::string (header.magic, 4), "ALVJ");
    EXPECT_EQ (header.width, 3);
    EXPECT_EQ (header.height, 2);
    EXPECT_EQ (header.frameCounter, 1u);

    // The file is readable and writable by its owner only.
    struct stat info {};
    ASSERT_EQ (::stat (frameFile.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves only the permissions.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

TEST_F (VJOutput, RowsWithoutPaddingAndOtherPixelFormats)
{
    // A window into a larger image has a line stride wider than its rows.
    juce::Image big (juce::Image::ARGB, 10, 6, true);
    // Red grows with x and green with y, so a row or column that is shifted by one gives a
    // different colour and fails the comparison.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            big.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 20), (juce::uint8) (y * 40), 7));
    // The window shares the pixels of the larger image. Its rows hold 5 pixels, but the next row
    // starts a full line of the 10 pixel wide image later, so copying the block in one piece would
    // mix in pixels from outside the window. Window pixel (0, 0) is pixel (2, 1) of the larger
    // image.
    const auto window = big.getClippedImage ({ 2, 1, 5, 3 });

    VJOutputBridge bridge;
    bridge.enabled = true;
    ASSERT_TRUE (bridge.publishFrame (window));
    auto data = readFile();
    ASSERT_EQ (data.getSize(), 16u + 5 * 3 * 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            expectPixel (data, 16 + (size_t) (y * 5 + x) * 4, big.getPixelAt (x + 2, y + 1));

    // An RGB image (3 bytes a pixel) still goes out as 4-byte opaque BGRA pixels.
    juce::Image rgb (juce::Image::RGB, 2, 2, true);
    rgb.setPixelAt (0, 0, juce::Colour (0xff102030));
    rgb.setPixelAt (1, 1, juce::Colour (0xffa0b0c0));
    ASSERT_TRUE (bridge.publishFrame (rgb));
    data = readFile();
    // The size is not checked here: the file keeps the 76 bytes of the previous, larger frame, and
    // only the header tells how much of it belongs to this one.
    EXPECT_EQ (le32 (data, 4), 2u);
    expectPixel (data, 16, juce::Colour (0xff102030));
    // Pixel (1, 0) was never set, so it is the black from clearing the image, and its alpha must
    // still come out as 255.
    expectPixel (data, 16 + 4, juce::Colour (0xff000000));
    expectPixel (data, 16 + 12, juce::Colour (0xffa0b0c0));
}

TEST_F (VJOutput, CounterLargeFrameAndSmallerFrameAfterALargerOne)
{
    VJOutputBridge bridge;
    bridge.enabled = true;
    for (int i = 1; i <= 10; ++i)
    {
        ASSERT_TRUE (bridge.publishFrame (solidImage (8, 4, juce::Colours::red)));
        VJFrameHeader header;
        ASSERT_TRUE (bridge.readPublishedHeader (header));
        EXPECT_EQ (header.frameCounter, (std::uint32_t) i);
    }

    ASSERT_TRUE (bridge.publishFrame (solidImage (1280, 720, juce::Colours::blue)));
    auto data = readFile();
    ASSERT_GE (data.getSize(), 16u + 1280 * 720 * 4);
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    // Width 1280 is 0x00000500. Looking at the single bytes pins the little-endian order without
    // relying on le32.
    EXPECT_EQ (bytes[4], 0x00);
    EXPECT_EQ (bytes[5], 0x05);
    EXPECT_EQ (bytes[6], 0x00);
    EXPECT_EQ (bytes[7], 0x00);
    // Ten small frames came before this one, so the large frame is number 11.
    EXPECT_EQ (le32 (data, 12), 11u);
    expectPixel (data, 16 + (size_t) (1280 * 720 - 1) * 4, juce::Colours::blue);

    // A smaller frame is written from offset 0; the file keeps its length and the old tail.
    ASSERT_TRUE (bridge.publishFrame (solidImage (64, 36, juce::Colours::lime)));
    data = readFile();
    // The length stays at 3686416 bytes although the new frame needs only 9232. A reader must
    // therefore take the extent of the picture from width and height, not from the file size.
    EXPECT_EQ (data.getSize(), 16u + 1280 * 720 * 4);
    EXPECT_EQ (le32 (data, 4), 64u);
    EXPECT_EQ (le32 (data, 8), 36u);
    EXPECT_EQ (le32 (data, 12), 12u);
    expectPixel (data, 16, juce::Colours::lime);
    expectPixel (data, 16 + (size_t) (64 * 36 - 1) * 4, juce::Colours::lime);
    // The small frame has 64 * 36 = 2304 pixels, so this is the first pixel behind it, left over
    // from the blue frame.
    expectPixel (data, 16 + (size_t) (64 * 36) * 4, juce::Colours::blue);
    expectPixel (data, data.getSize() - 4, juce::Colours::blue);

    // The counter wraps after 2^32 - 1.
    bridge.frameCounter = 0xffffffffu;
    // The counter goes from 0xffffffff to 0 and the publish still succeeds. A reader can tell a
    // new frame by a changed counter, but not by a larger one.
    ASSERT_TRUE (bridge.publishFrame (solidImage (2, 2, juce::Colours::red)));
    EXPECT_EQ (le32 (readFile(), 12), 0u);
}

TEST_F (VJOutput, NothingIsWrittenWhenDisabledOrWithoutAPicture)
{
    VJOutputBridge bridge;
    EXPECT_FALSE (bridge.publishFrame (solidImage (4, 4, juce::Colours::red))); // disabled
    bridge.enabled = true;
    // A null image is refused even when the bridge is enabled, and like the disabled call before
    // it, it must neither advance the counter nor create the file.
    EXPECT_FALSE (bridge.publishFrame (juce::Image()));
    EXPECT_EQ (bridge.frameCounter, 0u);
    EXPECT_FALSE (frameFile.exists());
    VJFrameHeader header;
    EXPECT_FALSE (bridge.readPublishedHeader (header));

    // Switching off leaves the last frame in the file.
    ASSERT_TRUE (bridge.publishFrame (solidImage (4, 4, juce::Colours::red)));
    bridge.enabled = false;
    EXPECT_FALSE (bridge.publishFrame (solidImage (6, 6, juce::Colours::blue)));
    EXPECT_EQ (bridge.frameCounter, 1u);
    ASSERT_TRUE (bridge.readPublishedHeader (header));
    // Still the width of the red frame; a 6 here would mean that the disabled bridge had written.
    EXPECT_EQ (header.width, 4);
}

TEST_F (VJOutput, PlantedLinksAndForeignFilesAreRefused)
{
    const auto target = dir / "victim.txt";
    const juce::String original ("do not overwrite");

    // One obstacle to put at the frame path before a bridge publishes. make returns false when the
    // obstacle could not be created, so a failed setup is not mistaken for a refusal by the
    // bridge.
    struct Plant
    {
        const char* name;
        std::function<bool (const juce::File& path, const juce::File& victim)> make;
        bool pathMustRemain;
    };
    // The dangling link points at victim.txt.new, which does not exist. Opening the path with
    // creation allowed and following the link would create that file, which is what the check for
    // ".new" below detects.
    const Plant plants[] = {
        { "symbolic link to a file",
          [] (auto& path, auto& victim) { return ::symlink (victim.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()) == 0; },
          true },
        { "dangling symbolic link",
          [] (auto& path, auto& victim)
          { return ::symlink ((victim.getFullPathName() + ".new").toRawUTF8(), path.getFullPathName().toRawUTF8()) == 0; },
          true },
        { "folder", [] (auto& path, auto&) { return path.createDirectory().wasOk(); }, true },
        { "named pipe", [] (auto& path, auto&) { return ::mkfifo (path.getFullPathName().toRawUTF8(), 0600) == 0; }, true },
        { "file of another user",
          [&] (auto& path, auto&)
          {
              if (::geteuid() != 0)
                  return false; // only root can give a file away
              return path.replaceWithText (original) && ::chown (path.getFullPathName().toRawUTF8(), 65534, 65534) == 0;
          },
          true },
    };

    // Every round starts with a fresh victim and ends with an empty frame path: unlink removes
    // links, pipes and plain files, and rmdir removes the folder that unlink cannot.
    for (const auto& plant : plants)
    {
        SCOPED_TRACE (plant.name);
        ASSERT_TRUE (target.replaceWithText (original));
        if (! plant.make (frameFile, target))
        {
            if (juce::String (plant.name) == "file of another user")
                continue; // not possible without root rights
            FAIL() << "could not plant " << plant.name;
        }
        {
            // The inner scope destroys the bridge before the checks below, so they also cover its
            // destructor, which must not delete a file that this bridge never wrote.
            VJOutputBridge bridge;
            bridge.enabled = true;
            EXPECT_FALSE (bridge.publishFrame (solidImage (16, 16, juce::Colours::red)));
            EXPECT_EQ (bridge.frameCounter, 0u);
        }
        EXPECT_EQ (target.loadFileAsString(), original);
        EXPECT_FALSE (juce::File (target.getFullPathName() + ".new").exists());
        struct stat info {};
        // lstat looks at the link itself. stat would follow it and fail for the dangling link even
        // though the link is still in place.
        EXPECT_EQ (::lstat (frameFile.getFullPathName().toRawUTF8(), &info), 0) << "the bridge removed a file it did not write";
        if (juce::String (plant.name) == "file of another user")
        {
            EXPECT_EQ (frameFile.loadFileAsString(), original);
        }

        ::unlink (frameFile.getFullPathName().toRawUTF8());
        ::rmdir (frameFile.getFullPathName().toRawUTF8());
    }
}

TEST_F (VJOutput, AnOwnFileWithWiderRightsIsNarrowedAndReused)
{
    // 200 bytes is more than the 32 bytes of a 2 x 2 frame, so the final size shows whether the
    // file was truncated or replaced.
    ASSERT_TRUE (frameFile.replaceWithText (juce::String::repeatedString ("x", 200)));
    ::chmod (frameFile.getFullPathName().toRawUTF8(), 0644);
    VJOutputBridge bridge;
    bridge.enabled = true;
    ASSERT_TRUE (bridge.publishFrame (solidImage (2, 2, juce::Colours::red)));
    struct stat info {};
    ASSERT_EQ (::stat (frameFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (frameFile.getSize(), 200); // rewritten in place, not truncated
}

TEST_F (VJOutput, AFailedWriteIsReported)
{
    // Limit the size of files this process may write, as a full disk would.
    struct rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the bridge can report.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // 4096 lies between the two frame sizes, so the first fits and the second does not. Only the
    // soft limit is lowered, which lets the process raise it again without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);

    VJOutputBridge bridge;
    bridge.enabled = true;
    // The results are stored and checked only after the limit and the signal handler are back,
    // because the limit applies to the whole process, including a log the test output may go to.
    const bool smallFrame = bridge.publishFrame (solidImage (8, 8, juce::Colours::red));    // 272 bytes
    const bool largeFrame = bridge.publishFrame (solidImage (64, 64, juce::Colours::red));  // 16400 bytes

    ::setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_TRUE (smallFrame);
    EXPECT_FALSE (largeFrame);
    // The next frame that fits succeeds again.
    EXPECT_TRUE (bridge.publishFrame (solidImage (8, 8, juce::Colours::red)));
}

TEST_F (VJOutput, ReadPublishedHeaderRejectsShortOrForeignFiles)
{
    VJOutputBridge bridge;
    VJFrameHeader header;
    EXPECT_FALSE (bridge.readPublishedHeader (header));

    // The magic is right, but the file is shorter than the 16 byte header.
    ASSERT_TRUE (frameFile.replaceWithText ("ALVJ1234567")); // 11 bytes
    EXPECT_FALSE (bridge.readPublishedHeader (header));

    // Exactly 16 bytes long, so only the wrong first letter can cause the refusal.
    ASSERT_TRUE (frameFile.replaceWithText ("XLVJ123456789012"));
    EXPECT_FALSE (bridge.readPublishedHeader (header));

    juce::MemoryBlock good;
    // Little-endian fields: 80 07 is 0x0780 = 1920, 38 04 is 0x0438 = 1080, and 2a 00 00 01 is
    // 0x0100002a. No pixels follow, so a header alone is enough for a successful read.
    const unsigned char bytes[] = { 'A', 'L', 'V', 'J', 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0x2a, 0, 0, 1 };
    good.append (bytes, sizeof (bytes));
    ASSERT_TRUE (frameFile.replaceWithData (good.getData(), good.getSize()));
    ASSERT_TRUE (bridge.readPublishedHeader (header));
    EXPECT_EQ (header.width, 1920);
    EXPECT_EQ (header.height, 1080);
    EXPECT_EQ (header.frameCounter, 0x0100002au);
}

TEST_F (VJOutput, OnlyABridgeThatPublishedDeletesTheFile)
{
    VJFrameHeader header;
    {
        VJOutputBridge main;
        main.enabled = true;
        ASSERT_TRUE (main.publishFrame (solidImage (4, 4, juce::Colours::red)));
        {
            VJOutputBridge popout; // never enabled: closing it leaves the main stage's file
        }
        EXPECT_TRUE (frameFile.existsAsFile());
        ASSERT_TRUE (main.readPublishedHeader (header));
        {
            VJOutputBridge second; // publishes too: its destruction removes the shared file
            second.enabled = true;
            ASSERT_TRUE (second.publishFrame (solidImage (4, 4, juce::Colours::blue)));
            // The counter belongs to the bridge, not to the file: the second bridge starts at 1
            // although the first has already published a frame.
            EXPECT_EQ (second.frameCounter, 1u);
        }
        EXPECT_FALSE (frameFile.exists());
        ASSERT_TRUE (main.publishFrame (solidImage (4, 4, juce::Colours::red))); // the next frame brings it back
        ASSERT_TRUE (main.readPublishedHeader (header));
        // The first bridge carries on from its own count of 1, unaffected by the other bridge or
        // by the deletion.
        EXPECT_EQ (header.frameCounter, 2u);
    }
    EXPECT_FALSE (frameFile.exists());
    VJOutputBridge after;
    EXPECT_FALSE (after.readPublishedHeader (header));
}
