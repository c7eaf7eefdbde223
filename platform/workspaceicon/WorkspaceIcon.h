#pragma once
// The icon the workspace shows for a file (NSWorkspace.icon(forFile:)): a bundle's
// CFBundleIconFile from Contents/Resources (the largest image of an .icns file, or a .png),
// else a generic application icon. Never fails; safe on any thread (no QGuiApplication needed).
#include <QImage>

#include <cstddef>
#include <filesystem>

namespace tarnwick::platform {

QImage workspaceIconForFile(const std::filesystem::path& path);

// The largest picture file read: an .icns file of every size a Dock icon comes in is a few
// megabytes; a file beyond this is not read at all.
inline constexpr std::size_t kMaxImageFileBytes = 64 * 1024 * 1024;

// The first image of a picture file; a null image when nothing decodes. Like every picture read
// here, only a regular file of at most kMaxImageFileBytes is read (a bundle or a spacer lies in
// the user's folders, where a FIFO or a link to a device could stand in for a picture), and the
// file's name suggests its format while its contents decide it.
QImage readImageFile(const std::filesystem::path& file);

// The largest image of a picture file (an .icns file holds several sizes, and QImage(path) would
// give the first and smallest); a null image when nothing decodes. Qt's allocation limit
// (256 MiB) applies, so a picture that claims a huge size is refused rather than allocated.
QImage readLargestImage(const std::filesystem::path& file);

// Our icon for applications that ship none Qt can read: 512 × 512 pixels.
QImage genericApplicationIcon();

} // namespace tarnwick::platform
