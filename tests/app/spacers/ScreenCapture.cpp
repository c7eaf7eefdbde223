/*
 * Counts the pixels of a display's root window that are close to a colour: it opens a connection
 * of its own, captures the whole window as one image, tests each pixel, then frees the image and
 * the connection in that order.
 */
#include "tests/app/spacers/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace tarnwick::testing {

int screenPixelsNear(const std::string& display, QColor colour)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return -1;
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, root, &attributes);
    XImage* image = XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    int n = 0;
    if (image) {
        for (int py = 0; py < image->height; ++py) {
            for (int px = 0; px < image->width; ++px) {
                const unsigned long pixel = XGetPixel(image, px, py);
                // These shifts expect red in bits 16 to 23 and green in bits 8 to 15, so 0xFA00BE
                // splits into 250, 0 and 190.
                const int r = static_cast<int>((pixel & image->red_mask) >> 16);
                const int g = static_cast<int>((pixel & image->green_mask) >> 8);
                const int b = static_cast<int>(pixel & image->blue_mask);
                if (std::abs(r - colour.red()) <= 8 && std::abs(g - colour.green()) <= 8
                    && std::abs(b - colour.blue()) <= 8)
                    ++n;
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return n;
}

} // namespace tarnwick::testing
