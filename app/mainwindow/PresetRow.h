#pragma once
// One preset of the list: its name, its shortcut and last-applied mark, and the Apply,
// Duplicate and Delete buttons. A click selects; dragging starts a reorder that carries the
// preset's object URI as text/plain.
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

class PresetRow : public QWidget {
    Q_OBJECT
public:
    struct Values {
        std::string name;
        std::optional<std::string> shortcutText;
        bool isLastApplied = false;
        bool isInCooldown = false;
        bool isSelected = false;
    };

    PresetRow(QString objectURI, QWidget* parent = nullptr);
    void setValues(const Values& values);
    const QString& objectURI() const { return objectURI_; }
    QPushButton* applyButton() const { return apply_; }
    QToolButton* duplicateButton() const { return duplicate_; }
    QToolButton* deleteButton() const { return delete_; }

Q_SIGNALS:
    void applyClicked();
    void duplicateClicked();
    void deleteClicked();
    void selected();
    void dragStarted();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString objectURI_;
    QLabel* name_;
    QLabel* shortcut_;
    QLabel* lastApplied_;
    QPushButton* apply_;
    QToolButton* duplicate_;
    QToolButton* delete_;
    bool isSelected_ = false;
    std::optional<QPoint> pressedAt_;
};

} // namespace tarnwick
