#include "app/mainwindow/PresetListView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QVBoxLayout>

namespace tarnwick {

PresetListView::PresetListView(ContentModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), container_(new QWidget)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Presets");
    auto* layout = new QVBoxLayout(container_);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(0);
    layout->addStretch();
    container_->setAcceptDrops(true);
    container_->installEventFilter(this);
    container_->setAutoFillBackground(false);
    setWidget(container_);
    viewport()->setAutoFillBackground(false);
    connect(&model_.list(), &PresetListModel::presetsChanged, this, &PresetListView::refresh);
    connect(&model_, &ContentModel::rowStateChanged, this, &PresetListView::refresh);
    connect(&model_, &ContentModel::selectionChanged, this, &PresetListView::refresh);
    refresh();
}

QList<PresetRow*> PresetListView::rows() const
{
    QList<PresetRow*> out;
    auto* layout = static_cast<QVBoxLayout*>(container_->layout());
    for (int i = 0; i < layout->count(); ++i)
        if (auto* row = qobject_cast<PresetRow*>(layout->itemAt(i)->widget()))
            out.push_back(row);
    return out;
}

void PresetListView::refresh()
{
    auto* layout = static_cast<QVBoxLayout*>(container_->layout());
    const auto& presets = model_.list().presets();
    QMap<QString, PresetRow*> kept;
    while (layout->count() > 0)
        delete layout->takeAt(0); // the layout items only; rows are kept or released below
    int position = 0;
    for (const auto& preset : presets) {
        const QString uri = QString::fromStdString(preset->objectID().uriRepresentation());
        PresetRow* row = rows_.take(uri);
        if (!row) {
            row = new PresetRow(uri, container_);
            std::weak_ptr<DockPreset> weak = preset;
            connect(row, &PresetRow::applyClicked, this, [this, weak] {
                if (auto p = weak.lock())
                    model_.applyPresetFromList(*p);
            });
            connect(row, &PresetRow::duplicateClicked, this, [this, weak] {
                if (auto p = weak.lock())
                    model_.duplicatePreset(*p);
            });
            connect(row, &PresetRow::deleteClicked, this, [this, weak] {
                if (auto p = weak.lock())
                    model_.requestDeletion(p);
            });
            connect(row, &PresetRow::selected, this, [this, weak] {
                setFocus();
                if (auto p = weak.lock())
                    model_.selectPreset(*p);
            });
            connect(row, &PresetRow::dragStarted, this, [this, weak] {
                if (auto p = weak.lock())
                    model_.beginDrag(*p);
            });
            row->installEventFilter(this);
            row->setAcceptDrops(true);
        }
        kept.insert(uri, row);
        layout->insertWidget(position++, row);
        row->show();
        PresetRow::Values values;
        values.name = preset->name().value_or("Unknown");
        values.shortcutText = model_.shortcutText(*preset);
        values.isLastApplied = model_.isLastApplied(*preset);
        values.isInCooldown = model_.isInCooldown();
        values.isSelected = model_.selectedPresetID() && *model_.selectedPresetID() == preset->objectID();
        row->setValues(values);
    }
    layout->addStretch();
    // Rows of presets that left: a row may be the source of the drag in progress, so it goes
    // once control is back in the event loop.
    for (auto* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_ = kept;
}

std::optional<platform::ObjectID> PresetListView::targetAt(int y) const
{
    const auto& presets = model_.list().presets();
    for (auto* row : rows()) {
        if (y < row->geometry().bottom() + 1) {
            for (const auto& preset : presets)
                if (QString::fromStdString(preset->objectID().uriRepresentation()) == row->objectURI())
                    return preset->objectID();
            return std::nullopt;
        }
    }
    return std::nullopt; // below the last row: the end zone
}

bool PresetListView::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    auto containerY = [&](QPointF p) { return widget->mapTo(container_, p.toPoint()).y(); };
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (!e->mimeData()->hasText() || !model_.draggingPresetID())
            return false;
        e->acceptProposedAction();
        model_.dropEntered(targetAt(containerY(e->position())));
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (!e->mimeData()->hasText() || !model_.draggingPresetID())
            return false;
        e->acceptProposedAction();
        model_.dropEntered(targetAt(containerY(e->position())));
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!e->mimeData()->hasText())
            return false;
        e->acceptProposedAction();
        model_.performDrop();
        return true;
    }
    default:
        return false;
    }
}

void PresetListView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        if (const auto& selected = model_.selectedPresetID()) {
            int row = model_.list().rowOf(*selected);
            if (row >= 0)
                model_.deletePresets({row});
        }
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

} // namespace tarnwick
