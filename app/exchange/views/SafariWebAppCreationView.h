#pragma once
// The guide for re-creating a missing Safari web app: four steps, "Open in Safari" (which hands
// the address on and closes the guide) and "Copy URL".
#include <QDialog>

#include "app/exchange/ImportItems.h"

namespace tarnwick {

class SafariWebAppCreationView : public QDialog {
public:
    SafariWebAppCreationView(const ImportAppItem& item, QWidget* parent = nullptr);

    void openInSafari();
    void copyURL();

private:
    std::string address_;
};

} // namespace tarnwick
