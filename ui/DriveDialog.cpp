/*
 * Shows the given drives in a four-column list, one row each in the order given, and hands back
 * the selected row's entry through Chosen. A row's position in the list is its index in Drives_,
 * which is how Chosen maps a selection back to a drive, so rows must never be sorted or reordered.
 * OK is enabled only while Chosen has a value, and a double click accepts only then. Column widths
 * and the dialog's size are measured once, in the constructor, from the texts already in the rows.
 */
#include "DriveDialog.h"

#include "SizeLine.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Pixels added to each column's text width.
constexpr int ColumnGap = 16;

// The length is passed, so the whole string is converted as UTF-8.
QString FromSystem(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

DriveDialog::DriveDialog(std::vector<DriveEntry> drives, const NumberSeparators& separators, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      Drives_(std::move(drives))
{
    setWindowTitle(QStringLiteral("Please select drive ..."));
    // The main window's small font suits its own fixed layout only.
    setFont(QApplication::font());

    Heading_ = new QLabel(this);
    Heading_->setText(Drives_.empty() ? QStringLiteral("No drives found.")
                                      : QStringLiteral("Whole disks attached to this computer. "
                                                       "Kelvaro only reads the one you choose."));

    List_ = new QTreeWidget(this);
    List_->setColumnCount(ColumnCount);
    List_->setHeaderLabels({QStringLiteral("Drive"), QStringLiteral("Model"), QStringLiteral("Size (GB)"),
                            QStringLiteral("Attached")});
    List_->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    List_->setRootIsDecorated(false);
    List_->setItemsExpandable(false);
    List_->setUniformRowHeights(true);
    List_->setAllColumnsShowFocus(true);
    List_->setSelectionMode(QAbstractItemView::SingleSelection);
    List_->setSelectionBehavior(QAbstractItemView::SelectRows);
    List_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const DriveEntry& drive : Drives_) {
        auto* item = new QTreeWidgetItem(List_);
        item->setText(ColDevice, FromSystem(drive.DevicePath));
        item->setText(ColModel, FromSystem(drive.Model));
        item->setText(ColSize, FromSystem(FormatGigabytes(drive.Size, separators)));
        item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(ColConnection, FromSystem(DriveConnection(drive)));
        // A loop device's file can be long; the whole of it is a hover away.
        item->setToolTip(ColConnection, item->text(ColConnection));
    }
    // Every column as wide as its texts and a little room to part it from
    // the next (sizes are right-aligned against it); the last takes what
    // room is left.
    QHeaderView* titles = List_->header();
    titles->setStretchLastSection(true);
    titles->setSectionsMovable(false);
    // Taken as a QAbstractItemView, where sizeHintForColumn is public; QTreeView declares its
    // override protected, but the virtual call still reaches it.
    const QAbstractItemView& view = *List_;
    // The wider of the column's cell texts and its header title.
    const auto textWidth = [&](int column) {
        return std::max(view.sizeHintForColumn(column), titles->sectionSizeHint(column));
    };
    // Only Drive, Model and Size are sized here; Attached, the last column, stretches into the
    // room left.
    for (int column = ColDevice; column < ColConnection; ++column)
        titles->resizeSection(column, textWidth(column) + ColumnGap);

    Buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Stays disabled until a row is selected, so OK or Enter cannot accept an empty choice.
    OkButton()->setEnabled(false);
    OkButton()->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading_);
    layout->addWidget(List_);
    layout->addWidget(Buttons_);

    connect(Buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(List_, &QTreeWidget::itemSelectionChanged, this, [this] { OkButton()->setEnabled(Chosen().has_value()); });
    connect(List_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (Chosen())
            accept();
    });

    // Wide enough for every row's texts without a scroll bar, within reason,
    // and as tall as a few rows more than there are.
    int width = List_->frameWidth() * 2 + ColumnGap;
    for (int column = ColDevice; column < ColumnCount; ++column)
        width += textWidth(column) + ColumnGap;
    // sizeHintForRow(0) is -1 when the list has no rows, so the font's height plus 4 sets the
    // floor.
    const int rowHeight = std::max(view.sizeHintForRow(0), fontMetrics().height() + 4);
    // The row count is the drives plus two, clamped to between 5 and 12: one drive gives 5 rows,
    // and 15 drives give 12.
    const int rows = std::clamp(static_cast<int>(Drives_.size()) + 2, 5, 12);
    List_->setMinimumSize(std::clamp(width, 480, 900), titles->sizeHint().height() + rows * rowHeight + List_->frameWidth() * 2);
    // The minimum size of the list, plus the heading and the buttons, becomes the dialog's opening
    // size.
    resize(minimumSizeHint());
    // The focus goes to the list, so the arrow keys pick a row at once.
    List_->setFocus(Qt::OtherFocusReason);
}

std::optional<DriveEntry> DriveDialog::Chosen() const
{
    const QList<QTreeWidgetItem*> selected = List_->selectedItems();
    // Anything but exactly one selected item counts as no choice.
    if (selected.size() != 1)
        return std::nullopt;
    const int row = List_->indexOfTopLevelItem(selected.front());
    // Guards against an item that is not a top-level row or lies beyond Drives_; the entry is
    // returned as a copy.
    if (row < 0 || static_cast<std::size_t>(row) >= Drives_.size())
        return std::nullopt;
    return Drives_[static_cast<std::size_t>(row)];
}

QPushButton* DriveDialog::OkButton() const { return Buttons_->button(QDialogButtonBox::Ok); }
