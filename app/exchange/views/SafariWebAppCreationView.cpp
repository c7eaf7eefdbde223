/*
 * Builds a fixed-size dialog that walks the user through adding a web app to the Dock. The
 * constructor works out the address once from the item and keeps just that in address_, which both
 * action buttons read. The layout stacks a header, a scrolling list of steps, the actions and a
 * footer, and the scroll area takes the height the rest leaves. Opening Safari successfully
 * accepts the dialog, both close buttons reject it, and copying leaves it open.
 */
#include "app/exchange/views/SafariWebAppCreationView.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <iostream>

#include "app/exchange/SafariWebAppGuide.h"
#include "app/exchange/views/Controls.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"

namespace tarnwick {

using namespace exchange_views;

SafariWebAppCreationView::SafariWebAppCreationView(const ImportAppItem& item, QWidget* parent)
    : QDialog(parent), address_(SafariWebAppGuide::address(item))
{
    setWindowTitle("Safari Web App Setup");
    setFixedSize(550, 450);
    // The dialog deletes itself when closed, so a caller must create it with new and not use the
    // pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // Without margins here the dividers reach the dialog's edges; the sections set their own
    // margins instead.
    layout->setContentsMargins(0, 0, 0, 0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 20);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(label("Safari Web App Setup", header, "font-size: 17pt; font-weight: 600;"));
    titleRow->addStretch();
    auto* closeSymbol = symbolButton("✕", "Close", header);
    // The footer has a "Close" too: this one is read with what it closes.
    closeSymbol->setAccessibleName("Close Safari Web App Setup");
    connect(closeSymbol, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(closeSymbol);
    headerLayout->addLayout(titleRow);
    auto* intro = label(QString("Follow these steps to create the Safari Web App: \"%1\"")
                            .arg(QString::fromStdString(item.displayName)),
                        header, *kSecondary);
    intro->setAlignment(Qt::AlignCenter);
    headerLayout->addWidget(intro);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    ui::nameScrollArea(scroll, "Steps");
    // The content is resized with the viewport; otherwise it would keep its own preferred size and
    // not fill the width.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);
    contentLayout->setSpacing(16);
    struct Step {
        const char* title;
        const char* description;
    };
    const Step steps[] = {
        {"Open Safari", "Click the button below to open Safari with the web app URL"},
        {"Navigate to Share Menu", "In Safari, click the Share button (square with arrow up) in the toolbar"},
        {"Add to Dock", "Select \"Add to Dock\" from the share menu options"},
        {"Confirm Creation", "Follow the prompts to create the Safari Web App in your dock"},
    };
    // Incremented before use, so the four circles read 1 to 4.
    int number = 0;
    for (const auto& step : steps) {
        auto* row = new QHBoxLayout();
        // White on the blue where it reads, else the theme's text colour that does.
        auto* circle = label(QString::number(++number), content,
                             "background: " + chosenTint().name() + "; color: " + ui::readableTextOn(chosenTint(), Qt::white, ui::kDrawnTextContrast).name() +
                                 "; font-weight: bold; border-radius: 14px;");
        // Half of 28 is the 14px border radius in the style above, which makes the square a
        // circle; change the two together.
        circle->setFixedSize(28, 28);
        circle->setAlignment(Qt::AlignCenter);
        // Aligned to the top, the number stays beside the title when the description takes several
        // lines.
        row->addWidget(circle, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->addWidget(label(step.title, content, "font-weight: 600;"));
        texts->addWidget(label(step.description, content, *kSecondary));
        row->addLayout(texts, 1);
        contentLayout->addLayout(row);
    }
    // The stretch takes up spare height, so the rows stay together at the top of a tall viewport.
    contentLayout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // The two actions stay in sight under the steps, whatever the steps need to scroll.
    auto* buttonBar = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonBar);
    buttons->setContentsMargins(24, 12, 24, 12);
    buttons->setSpacing(12);
    buttons->addStretch();
    auto* open = button("Open in Safari", buttonBar);
    open->setDefault(true);
    connect(open, &QPushButton::clicked, this, [this] { openInSafari(); });
    auto* copy = button("Copy URL", buttonBar);
    // With autoDefault off, focusing this button does not make it the dialog's default, so Enter
    // still means "Open in Safari"; Space presses this one.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this] { copyURL(); });
    buttons->addWidget(open);
    buttons->addWidget(copy);
    buttons->addStretch();
    layout->addWidget(buttonBar);

    layout->addWidget(divider(this));
    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 20, 20, 20);
    auto* help = new QVBoxLayout();
    help->addWidget(label("Need help?", footer, *kSecondary));
    help->addWidget(label("The Safari Web App will appear in your dock once created.", footer, *kSecondary));
    footerLayout->addLayout(help);
    footerLayout->addStretch();
    auto* close = button("Close", footer);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    footerLayout->addWidget(close);
    layout->addWidget(footer);
}

void SafariWebAppCreationView::openInSafari()
{
    // The guide closes when the call reports success; on failure it stays open, so "Copy URL" is
    // still at hand.
    if (SafariWebAppGuide::openInSafari(address_))
        accept();
}

void SafariWebAppCreationView::copyURL()
{
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(QString::fromStdString(address_));
    std::cout << "URL copied to clipboard: " << address_ << std::endl;
}

} // namespace tarnwick
