/*
 * Lets the user pick one existing project from a file tree in a dialog. A file system model feeds
 * a filter model, which disables the rows that isValidProjectPath() refuses and keeps files and
 * packages from unfolding; the tree shows the filter model. A change of selection goes through
 * chosenPath(), which decides the path label and the Select button, and the same check runs again
 * when the dialog closes. openProjectChooser() shows the dialog window-modal and hands the result
 * to a callback.
 */
#include "app/actions/views/ProjectChooser.h"

#include "app/actions/views/ProjectPath.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/FilePackage.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tarnwick {

namespace fs = std::filesystem;

ProjectFilterModel::ProjectFilterModel(std::set<std::string> supportedFileExtensions, QObject* parent)
    : QSortFilterProxyModel(parent), supportedFileExtensions_(std::move(supportedFileExtensions))
{
}

fs::path ProjectFilterModel::filePath(const QModelIndex& index) const
{
    // The cast is unchecked: the source model must be a QFileSystemModel, set before a path is
    // asked for.
    auto* files = static_cast<QFileSystemModel*>(sourceModel());
    return fs::path(files->filePath(mapToSource(index)).toStdString());
}

Qt::ItemFlags ProjectFilterModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
    // The invalid index stands for the model's root, which has no path to judge.
    if (!index.isValid())
        return flags;
    // Clearing both flags greys the row and keeps it from being selected; the row itself stays
    // visible.
    if (!isValidProjectPath(filePath(index), supportedFileExtensions_))
        flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return flags;
}

bool ProjectFilterModel::opens(const QModelIndex& index) const
{
    // The invalid index is the root above the top-level rows; answering false would make the whole
    // model look empty.
    if (!index.isValid())
        return true;
    const fs::path path = filePath(index);
    std::error_code ec;
    // A file system error, such as a vanished folder, makes is_directory() false, so the row stays
    // closed.
    return fs::is_directory(path, ec) && !platform::isPackage(path);
}

bool ProjectFilterModel::hasChildren(const QModelIndex& parent) const
{
    return opens(parent) && QSortFilterProxyModel::hasChildren(parent);
}

bool ProjectFilterModel::canFetchMore(const QModelIndex& parent) const
{
    // Guarding hasChildren() alone is not enough: a view may still ask the model to load rows,
    // which would read a package's contents.
    return opens(parent) && QSortFilterProxyModel::canFetchMore(parent);
}

ProjectChooser::ProjectChooser(const std::string& currentProjectPath, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Choose a Project");
    setAccessibleName("Choose a Project");
    resize(640, 460);

    std::error_code ec;
    std::optional<fs::path> current;
    if (!currentProjectPath.empty() && fs::exists(currentProjectPath, ec)) {
        fs::path p(currentProjectPath);
        // A trailing slash leaves a path without a file name: "/a/App.xcodeproj/" becomes
        // "/a/App.xcodeproj", so the parent taken below is "/a" and not the project itself.
        current = p.has_filename() ? p : p.parent_path();
    }
    startFolder_ = current ? current->parent_path() : platform::paths::home();

    files_ = new QFileSystemModel(this);
    files_->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    files_->setRootPath("/");
    proxy_ = new ProjectFilterModel(supportedProjectExtensions(), this);
    proxy_->setSourceModel(files_);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    upButton_ = new QPushButton("Enclosing Folder", this);
    upButton_->setAccessibleName("Enclosing Folder");
    // Push buttons in a dialog are auto-default; without this, Return could press this button in
    // place of Select Project.
    upButton_->setAutoDefault(false);
    connect(upButton_, &QPushButton::clicked, this, [this] {
        if (shownFolder_.has_parent_path() && shownFolder_ != shownFolder_.root_path())
            showFolder(shownFolder_.parent_path());
    });
    top->addWidget(upButton_);
    folderLabel_ = new QLabel(this);
    folderLabel_->setTextFormat(Qt::PlainText);
    folderLabel_->setAccessibleName("Folder");
    top->addWidget(folderLabel_, 1);
    layout->addLayout(top);
    tree_ = new QTreeView(this);
    tree_->setAccessibleName("Files");
    tree_->setModel(proxy_);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Column 0 holds the names. The count comes from the proxy, which has columns only once its
    // source model is set.
    for (int column = 1; column < proxy_->columnCount(); ++column)
        tree_->hideColumn(column);
    tree_->header()->hide();
    layout->addWidget(tree_, 1);

    pathLabel_ = new QLabel(this);
    pathLabel_->setTextFormat(Qt::PlainText);
    pathLabel_->setAccessibleName("Selected path");
    pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(pathLabel_);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setAccessibleName("Cancel");
    selectButton_ = buttons->addButton("Select Project", QDialogButtonBox::AcceptRole);
    selectButton_->setAccessibleName("Select Project");
    selectButton_->setDefault(true);
    selectButton_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (chosenPath())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected after setModel(), because setModel() gives the tree a new selection model.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A package or a project file is chosen by a double click; a plain folder opens instead.
        const fs::path path = proxy_->filePath(index);
        std::error_code e;
        if ((proxy_->flags(index) & Qt::ItemIsEnabled) && (!fs::is_directory(path, e) || platform::isPackage(path)))
            accept();
    });

    // The folder is shown before the selection is made: select() expands ancestors only as far as
    // the tree's root index.
    showFolder(startFolder_);
    if (current)
        select(*current);
}

void ProjectChooser::showFolder(const fs::path& folder)
{
    shownFolder_ = folder;
    tree_->setRootIndex(indexOf(folder));
    folderLabel_->setText(QString::fromStdString(folder.string()));
    upButton_->setEnabled(folder != folder.root_path());
}

QModelIndex ProjectChooser::indexOf(const fs::path& path) const
{
    return proxy_->mapFromSource(files_->index(QString::fromStdString(path.string())));
}

void ProjectChooser::select(const fs::path& path)
{
    QModelIndex index = indexOf(path);
    const QModelIndex root = tree_->rootIndex();
    for (QModelIndex up = index.parent(); up.isValid() && up != root; up = up.parent())
        tree_->expand(up);
    if (index.isValid() && (proxy_->flags(index) & Qt::ItemIsSelectable)) {
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
    }
}

std::optional<fs::path> ProjectChooser::chosenPath() const
{
    const auto rows = tree_->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return std::nullopt;
    // The disk is asked again here, so an item deleted since its row was enabled gives no choice.
    fs::path path = proxy_->filePath(rows.front());
    if (!isValidProjectPath(path, supportedProjectExtensions()))
        return std::nullopt;
    return path;
}

void ProjectChooser::selectionChanged()
{
    auto chosen = chosenPath();
    selectButton_->setEnabled(chosen.has_value());
    pathLabel_->setText(chosen ? QString::fromStdString(chosen->string()) : QString());
}

void openProjectChooser(QWidget* parent, const std::string& currentProjectPath,
                        std::function<void(std::optional<std::string>)> answer)
{
    auto* chooser = new ProjectChooser(currentProjectPath, parent);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    QPointer<ProjectChooser> guarded(chooser);
    // The finished signal comes for accept and reject alike, so Cancel is answered too, with none.
    // An accepted dialog also answers none when its item no longer passes chosenPath().
    QObject::connect(chooser, &QDialog::finished, chooser, [guarded, answer](int result) {
        std::optional<std::string> chosen;
        if (result == QDialog::Accepted && guarded)
            if (auto path = guarded->chosenPath())
                chosen = path->string();
        answer(chosen);
    });
    chooser->open();
}

} // namespace tarnwick
