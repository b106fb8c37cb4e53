#pragma once

#include "DriveList.h"
#include "NumberSeparators.h"

#include <QDialog>

#include <optional>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTreeWidget;

// The whole disks attached to this machine, one row each, for "Open DRIVE":
// the user picks one and confirms with OK, a double click or Enter.
class DriveDialog : public QDialog {
    Q_OBJECT

public:
    enum Column { ColDevice, ColModel, ColSize, ColConnection, ColumnCount };

    DriveDialog(std::vector<DriveEntry> drives, const NumberSeparators& separators, QWidget* parent = nullptr);

    // The drive of the row chosen; empty while none is.
    std::optional<DriveEntry> Chosen() const;

    QTreeWidget* List() const { return List_; }
    QLabel* Heading() const { return Heading_; }
    QPushButton* OkButton() const;

private:
    std::vector<DriveEntry> Drives_;
    QLabel* Heading_;
    QTreeWidget* List_;
    QDialogButtonBox* Buttons_;
};
