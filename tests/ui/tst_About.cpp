/*
 * Tests the About window of the main window: its fixed look and texts, the ways it is hidden and
 * shown again, that the main window stays usable while it is open, that Enter in the main window
 * opens it, and that quitting with it open ends the event loop. Each test builds a fresh main
 * window in init and destroys it, together with its About child, in cleanup.
 */
#include "ApplicationStart.h"
#include "RecordingGridModel.h"
#include "unitabout.h"
#include "unitMain.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using AboutAction = std::function<void(TfrmAbout&)>;
// Registers the callable type so it can serve as a column of data-driven rows.
Q_DECLARE_METATYPE(AboutAction)

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        FormMain = StartMainWindow(NumberSeparators {});
        About = FormMain->AboutWindow();
        // The key and mouse tests need the window to be active before they run.
        QVERIFY(QTest::qWaitForWindowActive(FormMain.get()));
    }

    // Destroying the main window also destroys the About window it owns.
    void cleanup() { FormMain.reset(); }

    void startsHiddenWithItsTexts()
    {
        QVERIFY(About->isHidden());
        QCOMPARE(About->windowTitle(), QStringLiteral("About"));
        QCOMPARE(About->size(), QSize(330, 144));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(About->minimumSize(), About->maximumSize());
        QCOMPARE(About->Label1->text(), QStringLiteral("KELVARO v0.1"));
        QVERIFY(About->Label1->font().bold());
        QCOMPARE(About->Label1->font().pixelSize(), 21);
        QCOMPARE(About->Label2->text(), QStringLiteral("* early pre-release 22 July 2010 *"));
        QCOMPARE(About->Label3->text(), QStringLiteral("by the Kelvaro developers"));
        QCOMPARE(About->Label4->text(), QStringLiteral("https://kelvaro.example.org"));
        QCOMPARE(About->BitBtn1->text(), QStringLiteral("&OK"));
        QCOMPARE(About->BitBtn1->geometry(), QRect(120, 112, 88, 21));
        QVERIFY(About->BitBtn1->isDefault());
        // Every label's text fits the place it has.
        for (QLabel* label : {About->Label1, About->Label2, About->Label3, About->Label4})
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
    }

    void hiding_data()
    {
        QTest::addColumn<AboutAction>("hide");
        // Each row hides the window a different way: the OK button, Enter on its default button,
        // its access key, or closing it.
        QTest::newRow("OK clicked") << AboutAction([](TfrmAbout& about) {
            QTest::mouseClick(about.BitBtn1, Qt::LeftButton);
        });
        QTest::newRow("Enter") << AboutAction([](TfrmAbout& about) { QTest::keyClick(&about, Qt::Key_Return); });
        QTest::newRow("Alt+O") << AboutAction([](TfrmAbout& about) {
            QTest::keyClick(&about, Qt::Key_O, Qt::AltModifier);
        });
        QTest::newRow("close button") << AboutAction([](TfrmAbout& about) { about.close(); });
    }

    // The window is only hidden: it can be shown again as it was.
    void hiding()
    {
        QFETCH(AboutAction, hide);
        // Tells whether the window was destroyed rather than merely hidden.
        const QPointer<TfrmAbout> about(About);
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(FormMain->btnAbout, Qt::LeftButton);
            QVERIFY(About->isVisible());
            // Keys are delivered to the active window, so the About window must be made active
            // first.
            QApplication::setActiveWindow(About);
            hide(*About);
            // An access key presses the button as a person would see it pressed, a moment later.
            QTRY_VERIFY(About->isHidden());
            // The window is still alive after hiding, so the second round shows the same one.
            QVERIFY(about);
            QVERIFY(FormMain->isVisible());
        }
    }

    // While it is open the main window keeps working, and "About" brings it
    // back to the front instead of making another.
    void isNotModal()
    {
        QTest::mouseClick(FormMain->btnAbout, Qt::LeftButton);
        QVERIFY(About->isVisible());
        QVERIFY(!About->isModal());
        // No active modal widget means the main window still accepts input.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        RecordingGrid& grid = *FormMain->StringGrid1;
        // Clicks the tick cell of grid row 2, which the model reports as its row 1.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.ClientToViewport(grid.CellRect(0, 2).center()));
        QVERIFY(grid.Model().Ticked(1));

        QTest::mouseClick(FormMain->btnAbout, Qt::LeftButton);
        QVERIFY(About->isVisible());
        // A second About click reuses the existing child window instead of creating another.
        QCOMPARE(FormMain->findChildren<TfrmAbout*>().size(), 1);
    }

    // "About" is the main window's default button: an Enter that the
    // control with the focus does not take shows the About window.
    void enterInTheMainWindow_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("aboutShown");
        QTest::newRow("grid") << "StringGrid1" << true;
        QTest::newRow("log") << "Memo1" << true;
        // The Exit button takes the Enter itself, so the main window closes and no About window
        // appears.
        QTest::newRow("Exit button presses Exit") << "btnExit" << false;
    }

    void enterInTheMainWindow()
    {
        QFETCH(QString, focus);
        QFETCH(bool, aboutShown);
        QApplication::setActiveWindow(&*FormMain);
        const QMap<QString, QWidget*> controls = {{"StringGrid1", FormMain->StringGrid1},
                                                  {"Memo1", FormMain->Memo1},
                                                  {"btnExit", FormMain->btnExit}};
        controls[focus]->setFocus();
        QTest::keyClick(controls[focus], Qt::Key_Return);
        QCOMPARE(About->isVisible(), aboutShown);
        // The main window stays visible unless Exit took the Enter.
        QCOMPARE(FormMain->isVisible(), aboutShown);
    }

    void exitEndsTheProgramWithAboutOpen_data()
    {
        QTest::addColumn<bool>("byExitButton");
        QTest::newRow("Exit") << true;
        QTest::newRow("main window's close button") << false;
    }

    void exitEndsTheProgramWithAboutOpen()
    {
        QFETCH(bool, byExitButton);
        bool timedOut = false;
        // Runs once the event loop below is running, so that closing the program can end it.
        QTimer::singleShot(0, this, [this, byExitButton] {
            QTest::mouseClick(FormMain->btnAbout, Qt::LeftButton);
            QVERIFY(About->isVisible());
            if (byExitButton)
                QTest::mouseClick(FormMain->btnExit, Qt::LeftButton);
            else
                FormMain->close();
        });
        // Ends the loop with status 1 after ten seconds, so a hang fails the test instead of
        // blocking it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [&timedOut] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(10000);
        // Status 0 means the program's own quit ended the loop, not the watchdog.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        QVERIFY(!FormMain->isVisible());
    }

private:
    std::unique_ptr<TFormMain> FormMain;
    TfrmAbout* About = nullptr;
};

QTEST_MAIN(AboutTest)
#include "tst_About.moc"
