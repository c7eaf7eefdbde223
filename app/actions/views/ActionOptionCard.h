#pragma once
// The selectable card of one action kind, and the generic card container. The card keeps no
// state of its own: a click calls onToggle, and the sheet decides whether it is the selected
// kind (setSelectedKind). Only the browser-profile card carries the "BETA" badge.
#include "core/actions/AppAction.h"

#include <QAbstractButton>
#include <QFrame>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace tarnwick {

class ActionOptionCard : public QAbstractButton {
public:
    ActionOptionCard(std::shared_ptr<core::AppAction> action, std::string actionType, bool isEnabled,
                     std::function<void()> onToggle, QWidget* parent = nullptr);

    const std::string& actionType() const { return actionType_; }
    // Whether the card's kind is the selected one (not QWidget::isEnabled: the card is always
    // clickable).
    bool isSelectedKind() const { return selected_; }
    void setSelectedKind(bool selected);
    bool hasBetaBadge() const { return badge_ != nullptr; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    std::shared_ptr<core::AppAction> action_;
    std::string actionType_;
    bool selected_;
    std::function<void()> onToggle_;
    QLabel* mark_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* description_ = nullptr;
};

// Content padded 20 on a rounded control-background surface with a thin separator border.
class ConfigurationCard : public QFrame {
public:
    explicit ConfigurationCard(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
};

} // namespace tarnwick
