#pragma once
// The sidebar's preset rows over ContentModel: rows in list order, click selection, live drag
// reordering (the end zone below the last row makes a preset the last), and Delete or Backspace
// running the list's delete action on the selected row.
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/PresetRow.h"

#include <QMap>
#include <QScrollArea>

namespace tarnwick {

class PresetListView : public QScrollArea {
    Q_OBJECT
public:
    explicit PresetListView(ContentModel& model, QWidget* parent = nullptr);
    // The rows in display order.
    QList<PresetRow*> rows() const;
    // Rebuilds the order and values of the rows from the model.
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The preset whose drop area lies under `y` (container coordinates); none for the end zone.
    std::optional<platform::ObjectID> targetAt(int y) const;

    ContentModel& model_;
    QWidget* container_;
    QMap<QString, PresetRow*> rows_;
};

} // namespace tarnwick
