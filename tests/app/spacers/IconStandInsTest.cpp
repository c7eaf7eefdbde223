// The stand-in iconutil and xattr, and the workspace icon of a file.
#include "macstubs/icns/Icns.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspaceicon/WorkspaceIcon.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/TempDir.h"

#include <QBuffer>
#include <QImageReader>
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::fileBytes;
using testing::solidImage;

// Encodes a single-colour picture in memory. The result is a byte string that may contain zero
// bytes, so it has to be handled by its length and not as a C string.
std::string png(int width, int height, QColor colour = Qt::red)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format must be named because a buffer has no file extension from which Qt could choose
    // one.
    solidImage(width, height, colour).save(&buffer, "PNG");
    return bytes.toStdString();
}

// Writes one square image for each slot in the table that the icns code itself uses, so names and
// sizes agree with what the converter expects. Tests start from this complete set and spoil it.
void writeIconset(const fs::path& folder)
{
    for (const auto& slot : icns::iconsetSlots())
        testing::writeFile(folder / (std::string(slot.fileName) + ".png"),
                           png(static_cast<int>(slot.pixels), static_cast<int>(slot.pixels)));
}

platform::ProcessResult run(const std::string& stub, std::vector<std::string> args)
{
    platform::ProcessRequest request;
    request.program = testing::libexecDir() / stub;
    request.args = std::move(args);
    request.timeLimit = std::chrono::milliseconds(30000);
    return platform::ProcessRunner().run(request);
}

TEST(IconutilStandIn, ConvertsACompleteIconsetAndRefusesAnyOther)
{
    testing::TempDir dir;
    const fs::path set = dir / "AppIcon.iconset";
    writeIconset(set);
    const fs::path out = dir / "AppIcon.icns";
    auto result = run("iconutil", {"--convert", "icns", set.string(), "--output", out.string()});
    ASSERT_TRUE(result.succeeded()) << result.err;
    auto entries = icns::readIcns(fileBytes(out));
    ASSERT_TRUE(entries);
    std::vector<std::string> types;
    for (const auto& e : *entries)
        types.push_back(e.type);
    // The order in the file is part of the check, and the next line relies on it: index 9 is
    // "ic10", the 512x512@2x image of 1024 pixels.
    EXPECT_EQ(types, (std::vector<std::string>{"icp4", "ic11", "icp5", "ic12", "ic07", "ic13", "ic08", "ic14",
                                               "ic09", "ic10"}));
    // Equal bytes mean that the PNG was taken over as it is, not decoded and encoded again.
    EXPECT_EQ((*entries)[9].bytes, fileBytes(set / "icon_512x512@2x.png"));
    EXPECT_EQ(platform::readLargestImage(out).size(), QSize(1024, 1024));

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    // Each row breaks one rule in an otherwise complete set. The wrong size is 128 pixels under a
    // @2x name that calls for 256, and the picture that is not square is 16 × 15.
    const Case cases[] = {
        {"missing image", [](const fs::path& s) { fs::remove(s / "icon_32x32.png"); }},
        {"extra file", [](const fs::path& s) { testing::writeFile(s / ".DS_Store", ""); }},
        {"wrong size", [](const fs::path& s) { testing::writeFile(s / "icon_128x128@2x.png", png(128, 128)); }},
        {"not square", [](const fs::path& s) { testing::writeFile(s / "icon_16x16.png", png(16, 15)); }},
        {"not a PNG", [](const fs::path& s) { testing::writeFile(s / "icon_16x16.png", "GIF89a.............."); }},
    };
    for (const auto& c : cases) {
        testing::TempDir caseDir;
        const fs::path spoiled = caseDir / "Bad.iconset";
        writeIconset(spoiled);
        c.spoil(spoiled);
        const fs::path target = caseDir / "Bad.icns";
        auto failed = run("iconutil", {"--convert", "icns", spoiled.string(), "--output", target.string()});
        EXPECT_EQ(failed.exitStatus, 1) << c.what;
        EXPECT_FALSE(failed.err.empty()) << c.what;
        EXPECT_FALSE(fs::exists(target)) << c.what;
        // Only the input folder may be left, which also rules out a half-written or temporary file
        // under another name.
        EXPECT_EQ(testing::folderEntries(caseDir.path()), std::vector<std::string>{"Bad.iconset"}) << c.what;
    }
    // Anything but a conversion to icns is refused with the same status, as is a call without the
    // options.
    EXPECT_EQ(run("iconutil", {"--convert", "iconset", set.string(), "--output", out.string()}).exitStatus, 1);
    EXPECT_EQ(run("iconutil", {set.string()}).exitStatus, 1);
}

TEST(XattrStandIn, ClearsATreeWithoutFollowingLinks)
{
    testing::TempDir dir;
    const fs::path bundle = dir / "X.app";
    testing::writeFile(bundle / "Contents/Info.plist", "x");
    testing::writeFile(dir / "outside.txt", "x");
    fs::create_symlink(dir / "outside.txt", bundle / "Contents/link");
    // Flags of 0 create the attribute or replace an existing one.
    auto tag = [](const fs::path& p) { return ::setxattr(p.c_str(), "user.quarantine", "1", 1, 0) == 0; };
    // With a size of 0 getxattr only reports the length of the value, and it returns -1 when the
    // attribute is missing. Zero or more therefore means present.
    auto tagged = [](const fs::path& p) { return ::getxattr(p.c_str(), "user.quarantine", nullptr, 0) >= 0; };
    // The first tag doubles as a probe: where the temporary folder's file system has no user
    // attributes, the test is skipped rather than failed.
    if (!tag(bundle / "Contents/Info.plist"))
        GTEST_SKIP() << "no user extended attributes on this file system";
    ASSERT_TRUE(tag(bundle));
    ASSERT_TRUE(tag(dir / "outside.txt"));

    auto result = run("xattr", {"-cr", bundle.string()});
    EXPECT_TRUE(result.succeeded()) << result.err;
    EXPECT_FALSE(tagged(bundle));
    EXPECT_FALSE(tagged(bundle / "Contents/Info.plist"));
    EXPECT_TRUE(tagged(dir / "outside.txt")) << "a link's target is left alone";
    // Only the clearing call is supported; deleting a single attribute is answered with status 2.
    EXPECT_EQ(run("xattr", {"-d", "user.quarantine", bundle.string()}).exitStatus, 2);
}

// A PNG that claims 40000 × 40000 pixels: its header alone, with valid checksums.
std::string hugePngHeader()
{
    // The CRC-32 that PNG requires for each chunk, taken over the type and the data but not the
    // length. That is why the callers pass strings that begin with the chunk type.
    auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFF;
        for (unsigned char b : bytes) {
            c ^= b;
            // The mask is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is applied only when a one is shifted out.
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        return ~c;
    };
    // PNG stores numbers with the highest byte first: 40000 is 0x9C40 and becomes 00 00 9C 40.
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length of 5 is given because the literal contains zero bytes and would otherwise end at
    // the first one. Two sizes of 4 bytes and these 5 make the 13 announced as the chunk's length
    // below.
    const std::string ihdr = "IHDR" + be(40000) + be(40000) + std::string("\x08\x06\x00\x00\x00", 5);
    // The start of an image data chunk, so the reader gets past the header to the size check.
    const std::string idat = "IDAT" + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr)) + be(8) + idat + be(crc(idat))
        + be(0) + "IEND" + be(crc("IEND"));
}

TEST(WorkspaceIcon, BundleIconOrGenericIcon)
{
    testing::TempDir dir;
    auto makeBundle = [&](const std::string& name, const std::string& iconFile) {
        const fs::path b = dir / (name + ".app");
        testing::writeFile(b / "Contents/Info.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>CFBundleIconFile</key><string>" + iconFile + "</string></dict></plist>\n");
        return b;
    };
    // An .icns file: the largest of its images, not the first.
    const fs::path withIcns = makeBundle("Icns", "AppIcon");
    // Only the 1024-pixel image is blue and all others are red, so size and colour together show
    // which one was picked.
    std::vector<icns::IcnsEntry> entries;
    for (const auto& slot : icns::iconsetSlots())
        entries.push_back({std::string(slot.type), png(static_cast<int>(slot.pixels), static_cast<int>(slot.pixels),
                                                        slot.pixels == 1024 ? Qt::blue : Qt::red)});
    testing::writeFile(withIcns / "Contents/Resources/AppIcon.icns", icns::writeIcns(entries));
    QImage icon = platform::workspaceIconForFile(withIcns);
    EXPECT_EQ(icon.size(), QSize(1024, 1024));
    EXPECT_EQ(icon.pixelColor(3, 3), QColor(Qt::blue));

    // Here the property list names the file with its extension, whereas "AppIcon" above was found
    // as AppIcon.icns.
    const fs::path withPng = makeBundle("Png", "Icon.png");
    testing::writeFile(withPng / "Contents/Resources/Icon.png", png(48, 48, Qt::green));
    EXPECT_EQ(platform::workspaceIconForFile(withPng).pixelColor(1, 1), QColor(Qt::green));

    const QImage generic = platform::genericApplicationIcon();
    ASSERT_FALSE(generic.isNull());
    const fs::path huge = makeBundle("Huge", "Icon.png");
    testing::writeFile(huge / "Contents/Resources/Icon.png", hugePngHeader());
    // Static because Qt takes a plain function pointer as message handler, and a lambda can become
    // one only if it captures nothing.
    static std::vector<std::string> warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings.push_back(text.toStdString()); });
    const QImage refused = platform::readLargestImage(huge / "Contents/Resources/Icon.png");
    // The previous handler is put back right after the one read, so later messages, including
    // those from a failing check, go their usual way.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(refused.isNull());
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("allocation limit") != std::string::npos; }))
        << "refused for its size, before any pixel is decoded";
    // Four ways to end up with the generic icon: a named icon file that is not there, a picture
    // refused for its size, and two paths that were never created, one of them with a bundle's
    // extension.
    for (const fs::path& p : {makeBundle("Missing", "Nothing"), huge, dir / "plain.txt", dir / "nowhere.app"})
        EXPECT_EQ(platform::workspaceIconForFile(p), generic) << p;
}

} // namespace
} // namespace tarnwick
