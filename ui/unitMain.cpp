#include "unitMain.h"

#include "CheckBoxPictures.h"
#include "FormFonts.h"
#include "ModalMessageBox.h"
#include "OpenDriveCommand.h"
#include "OpenFileDialog.h"
#include "RecordingGridModel.h"
#include "RowPresentation.h"
#include "StandardErrorReport.h"
#include "unitabout.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>

#ifndef KELVARO_CONTACT_EMAIL
#error "KELVARO_CONTACT_EMAIL names the address for the users' feedback"
#endif

namespace {

const QColor LogColour {128, 128, 128};
constexpr int LogPixelSize = 11;

// Under the closing lines of a listed catalogue.
const QString RecoverHint =
    QStringLiteral("\"Recover !\" now finds the recordings' video on the disk and writes it to files.");

QPushButton* MakeButton(QWidget* parent, const char* text, int left, int top)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setGeometry(left, top, 114, 23);
    // Enter presses the button that has the focus, as on any desktop.
    button->setAutoDefault(true);
    return button;
}

// Qt's widgets must not be unwound through; a handler that fails ends in
// the standard error report instead, here.
template <typename Handler>
auto Reported(Handler handler)
{
    return [handler] { StandardErrorReport::Run(handler); };
}

} // namespace

TFormMain::TFormMain(const NumberSeparators& separators, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      Settings_ {separators, KELVARO_CONTACT_EMAIL}
{
    setWindowTitle(QStringLiteral("Kelvaro v0.1"));
    setFont(FormFonts::WindowDefault());
    setFixedSize(830, 395);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(9, 8, 811, 384);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    btnOpen1 = MakeButton(Panel1, "Open DRIVE", 199, 352);

    StringGrid1 = new RecordingGrid(Panel1);
    StringGrid1->setGeometry(15, 8, 784, 143);

    btnExit = MakeButton(Panel1, "Exit", 624, 352);

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setGeometry(15, 160, 784, 181);
    Memo1->setReadOnly(true);
    Memo1->setFrameStyle(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
    QFont logFont = font();
    logFont.setPixelSize(LogPixelSize);
    logFont.setFixedPitch(false);
    Memo1->setFont(logFont);
    QPalette logColours = Memo1->palette();
    logColours.setColor(QPalette::Base, LogColour);
    logColours.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(logColours);
    Memo1->viewport()->setCursor(Qt::ArrowCursor);
    Memo1->setPlainText(QStringLiteral("Ready."));

    btnOpen = MakeButton(Panel1, "Open IMAGE", 335, 352);

    btnOpen2 = MakeButton(Panel1, "Recover !", 63, 352);

    btnAbout = MakeButton(this, "About", 504, 360);
    btnAbout->setDefault(true);

    OpenDialog1 = new OpenFileDialog(this);
    DriveCommand_ = std::make_unique<OpenDriveCommand>(this);
    Recovery_ = std::make_unique<RecoverCommand>(this, Settings_.Separators,
                                                 [this](const QString& line) { AppendLog(line); });
    connect(Recovery_.get(), &RecoverCommand::BusyChanged, this, [this] { UpdateRecoverButton(); });
    UpdateRecoverButton();

    // Tab walks the panel's controls, then leaves the panel for "About".
    setTabOrder(btnOpen1, StringGrid1);
    setTabOrder(StringGrid1, btnExit);
    setTabOrder(btnExit, Memo1);
    setTabOrder(Memo1, btnOpen);
    setTabOrder(btnOpen, btnOpen2);
    setTabOrder(btnOpen2, btnAbout);

    connect(btnOpen, &QPushButton::clicked, this, Reported([this] { btnOpenClick(); }));
    connect(btnOpen1, &QPushButton::clicked, this, Reported([this] { btnOpen1Click(); }));
    connect(btnOpen2, &QPushButton::clicked, this, Reported([this] { btnOpen2Click(); }));
    connect(btnExit, &QPushButton::clicked, this, Reported([this] { btnExitClick(); }));
    connect(btnAbout, &QPushButton::clicked, this, Reported([this] { btnAboutClick(); }));
    StringGrid1->OnClick = [this](const QPoint& clientPoint) { StringGrid1Click(clientPoint); };
    StringGrid1->OnDrawCell = [this](QPainter& canvas, int column, int row, const QRect& cellRect,
                                     RecordingGrid::DrawState state) {
        StringGrid1DrawCell(canvas, column, row, cellRect, state);
    };
    StringGrid1->OnKeyPress = [this](QChar& key) { StringGrid1KeyPress(key); };

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormMainCreate();
}

TFormMain::~TFormMain()
{
    // Its threads read the image and write into the folder: they end first.
    Recovery_.reset();
    // The grid must not paint with pictures that are gone.
    StringGrid1->OnDrawCell = nullptr;
    FormMainDestroy();
}

void TFormMain::SetAboutWindow(TfrmAbout* aboutWindow) { frmAbout_ = aboutWindow; }

QStringList TFormMain::LogLines() const
{
    QStringList lines;
    for (QTextBlock block = Memo1->document()->firstBlock(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines;
}

void TFormMain::FormMainCreate()
{
    const qreal pixelRatio = qApp->devicePixelRatio();
    UncheckedImage = std::make_unique<QPixmap>(CheckBoxPictures::Render(false, pixelRatio));
    CheckedImage = std::make_unique<QPixmap>(CheckBoxPictures::Render(true, pixelRatio));
}

void TFormMain::FormMainDestroy()
{
    CheckedImage.reset();
    UncheckedImage.reset();
}

void TFormMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFormMain::FormShow() { btnOpen->setFocus(Qt::OtherFocusReason); }

void TFormMain::keyPressEvent(QKeyEvent* event)
{
    // An Enter that no control took goes to the window's default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnAbout->isEnabled()) {
        btnAbout->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    Recovery_->Stop();
    QWidget::closeEvent(event);
}

void TFormMain::btnExitClick() { close(); }

void TFormMain::btnAboutClick()
{
    if (frmAbout_ == nullptr)
        return;
    frmAbout_->show();
    frmAbout_->raise();
    frmAbout_->activateWindow();
}

void TFormMain::AppendLog(const QString& line) { Memo1->appendPlainText(line); }

void TFormMain::btnOpenClick()
{
    OpenDialog1->Filter = QStringLiteral("Image Files (*.img,*.dat,*bin)|*.img;*.dat;*.bin|All Files (*.*)|*.*");
    OpenDialog1->Title = QStringLiteral("Please select image file ...");
    OpenDialog1->FileName.clear();
    // Images of one disk are usually kept together: look where the last one was.
    if (!OpenState_.ImageFileName.empty())
        OpenDialog1->InitialDir = QFileInfo(ImageFileName()).absolutePath();
    std::optional<std::string> chosen;
    // Paths are bytes to the system; QFile knows how to make them.
    if (OpenDialog1->Execute())
        chosen = QFile::encodeName(OpenDialog1->FileName).toStdString();
    RunOpenCommand([&] { RunOpenImage(chosen, OpenState_, Settings_, *this); });
}

// A disk opens as an image file does, into the same log and grid.
void TFormMain::btnOpen1Click()
{
    RunOpenCommand([this] { DriveCommand_->Run(OpenState_, Settings_, *this); });
}

void TFormMain::RunOpenCommand(const std::function<void()>& command)
{
    Listed_ = false;
    command();
    if (Listed_)
        AppendLog(RecoverHint);
}

void TFormMain::btnOpen2Click()
{
    if (!RecoverTarget_)
        return;
    Recovery_->Run(*RecoverTarget_, [this](std::int32_t entry) {
        return entry < StringGrid1->RowCount() && StringGrid1->Ticked(entry);
    });
}

void TFormMain::UpdateRecoverButton()
{
    // Called while the command itself is going, as the window closes.
    if (!Recovery_)
        return;
    const bool surveying = Recovery_->Surveying();
    // While the disk is searched, the grid's ticks must stay those of its
    // image: they choose what is offered for writing.
    btnOpen->setEnabled(!surveying);
    btnOpen1->setEnabled(!surveying);
    btnOpen2->setEnabled(RecoverTarget_.has_value() && !Recovery_->Busy());
    if (!RecoverTarget_)
        btnOpen2->setToolTip(QStringLiteral("Open an image or a drive first"));
    else if (Recovery_->Busy())
        btnOpen2->setToolTip(QStringLiteral("The recordings are being searched for or written"));
    else
        btnOpen2->setToolTip(QStringLiteral("Find the recordings' video on the whole disk and write it to files"));
}

QString TFormMain::ImageFileName() const
{
    return QFile::decodeName(QByteArray::fromStdString(OpenState_.ImageFileName));
}

void TFormMain::LogLine(const std::string& line)
{
    AppendLog(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void TFormMain::MessageBox(const std::string& text, const std::string& caption, Icon icon)
{
    ModalMessageBox::Show(QString::fromStdString(text), QString::fromStdString(caption),
                          icon == Icon::Warning ? ModalMessageBox::Icon::Warning : ModalMessageBox::Icon::Error);
}

void TFormMain::Opened(const std::string& path, std::uint64_t size)
{
    // The catalogue need not be readable: the video is searched for on the
    // whole disk. An image too small to be a disk is not searched.
    if (size >= MinImageSize && OpenState_.Reader)
        RecoverTarget_ = RecoverCommand::Target {path, OpenState_.Reader->Source()};
    else
        RecoverTarget_.reset();
    UpdateRecoverButton();
}

void TFormMain::Listed(std::int32_t) { Listed_ = true; }

void TFormMain::ScanStarting(const std::string& path)
{
    // Rows of another image would stand next to this one's as if they were
    // its own. The ticks are the user's choice among this image's
    // recordings, so only a rescan of the same image keeps them.
    StringGrid1->Model().Clear(ShownImage_ == path);
    ShownImage_ = path;
    StringGrid1->RepaintNow();
}

void TFormMain::Row(std::int32_t number, const RowTexts& row, const TRecordingDesc&, std::uint64_t)
{
    ShowRow(number, row);
}

// The command ends here; the error goes on to the application's standard
// error report.
void TFormMain::ScanStopped(const ScanError& error) { throw error; }

void TFormMain::ShowRow(std::int32_t number, RowTexts texts)
{
    StringGrid1->SetRowTexts(number, std::move(texts));
    StringGrid1->RepaintRowNow(number);
}

void TFormMain::ToggleTick(int column, int row)
{
    if (column != ColTick)
        return;
    StringGrid1->ToggleTick(row);
}

void TFormMain::StringGrid1Click(const QPoint& clientPoint)
{
    const RecordingGrid::Cell cell = StringGrid1->MouseToCell(clientPoint);
    if (cell.Column == ColTick && cell.Row >= StringGrid1->FixedRows())
        ToggleTick(cell.Column, cell.Row);
}

void TFormMain::StringGrid1KeyPress(QChar& key)
{
    const RecordingGrid::Cell current = StringGrid1->CurrentCell();
    if (key == QLatin1Char(' ') && current.Column == ColTick) {
        ToggleTick(current.Column, current.Row);
        key = QChar();
    }
}

void TFormMain::StringGrid1DrawCell(QPainter& canvas, int column, int row, const QRect& cellRect,
                                    RecordingGrid::DrawState state)
{
    if (state.Fixed || column != ColTick || row <= 0 || !CheckedImage || !UncheckedImage)
        return;
    const QPixmap& picture = state.Ticked ? *CheckedImage : *UncheckedImage;
    const QSize size = picture.deviceIndependentSize().toSize();
    // Drawn at its own size: a scaled box would blur.
    const int right = cellRect.left() + cellRect.width();
    const int bottom = cellRect.top() + cellRect.height();
    const int x = (cellRect.left() + right - size.width()) / 2;
    const int y = (cellRect.top() + bottom - size.height()) / 2;
    canvas.drawPixmap(x, y, picture);
}
