#pragma once
// The transient success or failure card; its host places, shows and hides it.
#include <QLabel>
#include <QWidget>

namespace tarnwick {

class ToastView : public QWidget {
    Q_OBJECT
public:
    explicit ToastView(QWidget* parent = nullptr);
    void setMessage(const QString& message, bool isSuccess);
    QString message() const;
    bool isSuccess() const { return isSuccess_; }
    // Keeps the card in the parent's top-trailing corner, 20 points in.
    void placeInParent();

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
};

} // namespace tarnwick
