#pragma once
// The transient success or failure card; its host places, shows and hides it.
#include <QLabel>
#include <QWidget>

#include <functional>

namespace tarnwick {

class ToastView : public QWidget {
    Q_OBJECT
public:
    explicit ToastView(QWidget* parent = nullptr);
    void setMessage(const QString& message, bool isSuccess);
    QString message() const;
    bool isSuccess() const { return isSuccess_; }
    // Keeps the card in the parent's top-trailing corner, 20 points in; or, while `area` gives a
    // rectangle (in the parent's coordinates), in that one's bottom-trailing corner, 20 points
    // in: an editor's list, where the card covers neither the title, its buttons nor the section
    // picker above it.
    void placeInParent();
    void placeWithin(std::function<QRect()> area) { area_ = std::move(area); }

Q_SIGNALS:
    // A click on the card: its host hides it before its time.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* symbol_;
    QLabel* text_;
    bool isSuccess_ = true;
    std::function<QRect()> area_;
};

} // namespace tarnwick
