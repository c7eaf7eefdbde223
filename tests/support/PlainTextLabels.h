#pragma once
// Names that rich text would change (markup, entities, line breaks, a link and a local image) and
// a check that a label draws such a text as it stands: pixel for pixel as a plain-text label with
// the same text, font, colours, wrapping and size draws it.
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

struct MarkupName {
    const char* what;
    const char* name;
};

inline const std::vector<MarkupName>& markupNames()
{
    static const std::vector<MarkupName> names{
        {"markup", "<i>Deep</i> <u>Work</u>"},
        {"entities", "R&amp;D &lt;lab&gt; &#169; & co"},
        {"line breaks", "<b>Morning</b>\nEvening"},
        {"link and image", "<a href=\"https://example.com\">Click</a><img src=\"/etc/hostname\">"},
        {"a lone tag", "<b>"},
    };
    return names;
}

// The labels under `root` whose text holds `part`.
inline std::vector<QLabel*> labelsHolding(QWidget* root, const QString& part)
{
    std::vector<QLabel*> found;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->text().contains(part))
            found.push_back(label);
    return found;
}

// Draws `label` and a plain-text twin beside it (same parent, so the same style sheets apply) at
// one size and compares the pixels.
inline ::testing::AssertionResult drawnAsItStands(QLabel* label)
{
    QLabel twin(label->parentWidget());
    twin.setObjectName(label->objectName());
    twin.setTextFormat(Qt::PlainText);
    twin.setText(label->text());
    twin.setFont(label->font());
    twin.setPalette(label->palette());
    twin.setStyleSheet(label->styleSheet());
    twin.setWordWrap(label->wordWrap());
    twin.setAlignment(label->alignment());
    twin.setMargin(label->margin());
    twin.setIndent(label->indent());
    twin.setContentsMargins(label->contentsMargins());
    twin.setTextInteractionFlags(label->textInteractionFlags());
    twin.setForegroundRole(label->foregroundRole());
    twin.hide();
    const QSize size(std::max(label->width(), 480), std::max(label->height(), 120));
    const QSize kept = label->size();
    label->resize(size);
    twin.resize(size);
    const QImage shown = label->grab().toImage();
    const QImage plain = twin.grab().toImage();
    label->resize(kept);
    if (shown == plain)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the label \"" << label->text().toStdString()
                                         << "\" is drawn as rich text";
}

} // namespace tarnwick::testing
