#pragma once
// The chooser behind "Browse": one file or folder, with packages treated as items. Qt's file
// dialog cannot offer "a file or a folder" in one mode nor keep bundles closed, so this is a
// tree over the file system in which what isValidProjectURL refuses is disabled and a package
// never opens. The default button is "Select Project"; Cancel chooses nothing.
#include <QDialog>
#include <QSortFilterProxyModel>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

namespace tarnwick {

// Disables the items that are no project and keeps packages and files childless.
class ProjectFilterModel : public QSortFilterProxyModel {
public:
    ProjectFilterModel(std::set<std::string> supportedFileExtensions, QObject* parent = nullptr);
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    std::filesystem::path filePath(const QModelIndex& index) const;

private:
    // Plain folders open; packages and files do not.
    bool opens(const QModelIndex& index) const;

    std::set<std::string> supportedFileExtensions_;
};

class ProjectChooser : public QDialog {
public:
    // Opens in the folder of `currentProjectPath` (the project selected) when it exists, else in
    // the home folder.
    explicit ProjectChooser(const std::string& currentProjectPath, QWidget* parent = nullptr);

    // The selected item when it is a project.
    std::optional<std::filesystem::path> chosenPath() const;
    // The folder the chooser opened in.
    const std::filesystem::path& startFolder() const { return startFolder_; }
    // The folder whose contents the tree shows; "Enclosing Folder" moves it up.
    const std::filesystem::path& shownFolder() const { return shownFolder_; }
    void showFolder(const std::filesystem::path& folder);

    QTreeView* tree() const { return tree_; }
    ProjectFilterModel* filterModel() const { return proxy_; }
    QFileSystemModel* fileSystemModel() const { return files_; }
    // The proxy index of a path (loading the folders on the way).
    QModelIndex indexOf(const std::filesystem::path& path) const;
    void select(const std::filesystem::path& path);

private:
    void selectionChanged();

    std::filesystem::path startFolder_;
    std::filesystem::path shownFolder_;
    QLabel* folderLabel_;
    QPushButton* upButton_;
    QFileSystemModel* files_;
    ProjectFilterModel* proxy_;
    QTreeView* tree_;
    QLabel* pathLabel_;
    QPushButton* selectButton_;
};

// Shows a chooser window-modal over `parent` and answers the chosen path, or none for Cancel,
// when it closes.
using ProjectChooserFunction =
    std::function<void(QWidget* parent, const std::string& currentProjectPath,
                       std::function<void(std::optional<std::string>)> answer)>;
void openProjectChooser(QWidget* parent, const std::string& currentProjectPath,
                        std::function<void(std::optional<std::string>)> answer);

} // namespace tarnwick
