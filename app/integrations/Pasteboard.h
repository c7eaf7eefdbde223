#pragma once
// Where the copy buttons put their text: the general pasteboard, cleared and then set, so only
// the link remains. Tests hand the views their own pasteboard.
#include <memory>
#include <string>

namespace tarnwick::integrations {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;

    // Clears, then writes `text` as plain text.
    void copy(const std::string& text)
    {
        clearContents();
        setString(text);
    }

    // The application's clipboard (QClipboard); needs a QGuiApplication.
    static std::shared_ptr<Pasteboard> general();
};

} // namespace tarnwick::integrations
