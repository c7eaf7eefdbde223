#pragma once
// Choosing applications: every bundle of the Applications folders the workspace searches (the
// system's under TARNWICK_ROOT and ~/Applications) with its icon and name, a search field,
// several selections, and "Other…" for a bundle elsewhere.
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <filesystem>
#include <vector>

namespace tarnwick {

class AppPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppPickerDialog(QWidget* parent = nullptr);
    // The folders searched, in order.
    static std::vector<std::filesystem::path> applicationFolders();
    // Every bundle in them (one level of subfolders, as Utilities), sorted by name.
    static std::vector<std::filesystem::path> applications();
    // The chosen bundles in list order (and any chosen through "Other…").
    std::vector<std::filesystem::path> selectedApplications() const;
    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }

private:
    void filter(const QString& text);
    void chooseOther();

    QLineEdit* search_;
    QListWidget* list_;
    QPushButton* other_;
    std::vector<std::filesystem::path> others_;
};

} // namespace tarnwick
