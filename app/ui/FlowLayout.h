#pragma once
// A layout that lines its items up left to right at their preferred sizes and starts a new row
// when the next item would not fit, so no item is ever squeezed or cut. Its height follows its
// width; hidden items take no room.
#include <QLayout>

#include <vector>

namespace tarnwick::ui {

class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(int spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    // Every item on one row.
    QSize sizeHint() const override;
    // The widest item alone on its row.
    QSize minimumSize() const override;

private:
    // Places the items in `rect` (or only measures, without `place`); answers the height used.
    int arrange(const QRect& rect, bool place) const;

    std::vector<QLayoutItem*> items_;
};

} // namespace tarnwick::ui
