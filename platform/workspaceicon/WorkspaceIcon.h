#pragma once
// The icon the workspace shows for a file (NSWorkspace.icon(forFile:)): a bundle's
// CFBundleIconFile from Contents/Resources (the largest image of an .icns file, or a .png),
// else a generic application icon. Never fails; safe on any thread (no QGuiApplication needed).
#include <QImage>

#include <filesystem>

namespace tarnwick::platform {

QImage workspaceIconForFile(const std::filesystem::path& path);

// The largest image of a picture file (an .icns file holds several sizes, and QImage(path) would
// give the first and smallest); a null image when nothing decodes. Qt's allocation limit
// (256 MiB) applies, so a picture that claims a huge size is refused rather than allocated.
QImage readLargestImage(const std::filesystem::path& file);

// Our icon for applications that ship none Qt can read: 512 × 512 pixels.
QImage genericApplicationIcon();

} // namespace tarnwick::platform
