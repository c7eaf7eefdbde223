#pragma once
// The preset editor's compact "Share" button: a capsule with the share symbol and "Share". The
// light look is drawn in the theme's surface and secondary text colours; the dark look in a
// purple-pink-orange gradient. Hovering fades the hover look in over 0.15 s. While the editor's
// share operation runs (setLoading(true)) a spinner stands in for the symbol and the button
// cannot be pressed. What a press does is the editor's: connect to clicked().
#include <QAbstractButton>
#include <QTimer>
#include <QVariantAnimation>

namespace tarnwick {

class ShareButtonView : public QAbstractButton {
public:
    explicit ShareButtonView(QWidget* parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    bool isHovered() const { return hover_; }
    // Whether the dark look is drawn (from the palette's appearance).
    bool drawsDarkLook() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHover(bool hover);

    bool loading_ = false;
    bool hover_ = false;
    qreal hoverAmount_ = 0; // 0 → 1 while the hover look fades in
    int spinnerAngle_ = 0;
    QVariantAnimation hoverAnimation_;
    QTimer spinnerTimer_;
};

} // namespace tarnwick
