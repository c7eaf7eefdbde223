#include "app/integrations/Pasteboard.h"
#include "platform/foundation/NoDestructor.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarnwick::integrations {

namespace {

class QtPasteboard final : public Pasteboard {
public:
    void clearContents() override { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }
    void setString(const std::string& text) override
    {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
    }
};

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::general()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<QtPasteboard>> pasteboard(std::make_shared<QtPasteboard>());
    return *pasteboard;
}

} // namespace tarnwick::integrations
