/*
 * Keeps one factory per settings category and one per embedded view, and runs it anew for each
 * request, caching no widgets. Registering a key again replaces its factory, and removing an
 * absent key does nothing. Pages and embeds differ when nothing can be built: makePage falls back
 * to a titled placeholder, while makeEmbed returns null and leaves the substitute to its caller.
 */
#include "app/ui/SettingsPageRegistry.h"

#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsStyle.h"
#include "platform/foundation/NoDestructor.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick::settings {

SettingsPageRegistry& SettingsPageRegistry::shared()
{
    static platform::NoDestructor<SettingsPageRegistry> registry;
    return *registry;
}

void SettingsPageRegistry::registerPage(SettingsCategory category, PageFactory factory)
{
    pages_[category] = std::move(factory);
}

void SettingsPageRegistry::registerEmbed(SettingsEmbed embed, EmbedFactory factory)
{
    embeds_[embed] = std::move(factory);
}

void SettingsPageRegistry::unregisterPage(SettingsCategory category)
{
    pages_.erase(category);
}

void SettingsPageRegistry::unregisterEmbed(SettingsEmbed embed)
{
    embeds_.erase(embed);
}

QWidget* SettingsPageRegistry::makePage(SettingsCategory category, const SettingsPageContext& context) const
{
    // Three cases reach the placeholder: no entry, an entry holding an empty function (calling it
    // would throw), and a factory that returns null. The result is therefore never null.
    if (auto it = pages_.find(category); it != pages_.end() && it->second)
        if (QWidget* page = it->second(context))
            return page;
    return placeholderPage(category);
}

QWidget* SettingsPageRegistry::makeEmbed(SettingsEmbed embed, const SettingsPageContext& context,
                                         const std::string& argument) const
{
    // hasEmbed looks at the key alone, so null can come back even where it says true: test the
    // pointer.
    if (auto it = embeds_.find(embed); it != embeds_.end() && it->second)
        return it->second(context, argument);
    return nullptr;
}

QWidget* placeholderPage(SettingsCategory category)
{
    // Made without a parent, so the caller has to give it one or delete it.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    const QString name = QString::fromStdString(std::string(title(category)));
    column->addWidget(new SettingsPageHeader(name, QString(), page));
    column->addStretch(1);
    page->setProperty("placeholder", true);
    return page;
}

QWidget* placeholderEmbed(const QString& name)
{
    auto* card = new QFrame;
    card->setObjectName("SettingsPlaceholder");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    auto* label = new QLabel(name, card);
    label->setFont(textFont(TextStyle::body, QFont::DemiBold));
    label->setAccessibleName(name);
    column->addWidget(label);
    card->setProperty("placeholder", true);
    // The lambda can hold the bare label pointer because the label is also the owner, and a
    // follower is dropped with its owner.
    SettingsTheme::follow(label, [label] {
        label->setStyleSheet(colorStyle(SettingsTheme::color(SettingsTheme::instance().colors().textColor)));
    });
    return card;
}

} // namespace tarnwick::settings
