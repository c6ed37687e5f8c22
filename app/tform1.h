#pragma once
// The one window: four views, the settings column and the result rows. Its handlers read
// their controls into uptake::Settings, call the core and show what comes back.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/workbench.h"
#include "app/controls.h"
#include "report/results.h"
#include "watershed/watershed.h"

// The controls of one result row.
struct graphelement {
    QGroupBox* BG = nullptr;
    QRadioButton* inact = nullptr;
    QRadioButton* act = nullptr;
    QPushButton* doit = nullptr;
    Panel *nucdes = nullptr, *nuctxt = nullptr;
    QLabel* nuclab = nullptr;
    Panel *alivenucdes = nullptr, *alivenuctxt = nullptr;
    QLabel* alivenuclab = nullptr;
    Panel *celgrndes = nullptr, *celgrntxt = nullptr;
    QLabel* celgrnlab = nullptr;
    Panel *Neurgrndes = nullptr, *neurgrntxt = nullptr;
    QLabel* Neurgrnlab = nullptr;
    Panel *celreddes = nullptr, *celredtxt = nullptr;
    QLabel* celredlab = nullptr;
    Panel *neurreddes = nullptr, *neurredtxt = nullptr;
    QLabel* neurredlab = nullptr;
    Panel *neurareades = nullptr, *neurareatxt = nullptr;
    QLabel* neurarealab = nullptr;
    Panel *neurredPNdes = nullptr, *neurredPNtxt = nullptr;
    QLabel* neurredPNlab = nullptr;
    Panel *celredintdes = nullptr, *celredinttxt = nullptr;
    QLabel* celredintlab = nullptr;
    Panel *neurredintdes = nullptr, *neurredinttxt = nullptr;
    QLabel* neurredintlab = nullptr;

    // Caption panels, labels and value panels in the order of the figures' table.
    std::array<Panel*, uptake::kFigureCount> captionPanels() const;
    std::array<QLabel*, uptake::kFigureCount> captionLabels() const;
    std::array<Panel*, uptake::kFigureCount> valuePanels() const;
};

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Program state.
    std::string folder;                 // folder of the opened picture, with trailing '/'
    std::vector<std::string> files;     // its PNG files, sorted
    // One result row per file. Only the rows in or near ScrollBox1's view have controls
    // (see placeRows); the others hold null pointers, and what every row shows lives in
    // results (its figures and results[j].active) and in m_shownRow (its bold caption).
    std::vector<graphelement> elements;
    int current = 0;                    // index of the row on show
    // One result per file: the figures its row shows, and the snapshot and composite of
    // its latest load. The row's value panels show results[j].figures.
    std::vector<uptake::PictureResult> results;
    // The composites of the rows loaded last stay in memory (compositeBmp); older ones
    // wait as PNG files in a temporary folder of the window (compositeFile), so that a
    // long folder does not hold a megabyte a row until the export.
    static constexpr std::size_t kCompositesInMemory = 4;
    uptake::Workbench bench;            // the pictures on show and the analysis state
    uptake::WatershedGrids watershedGrids; // scratch grids of the "Watershed" command

    // Handlers, named after control and event.
    void tim();
    // The window's size for its content (wanted), bounded by the screen's available
    // area less the window frame; wanted itself when the screen is unknown.
    static QSize fittedSize(QSize wanted, QSize frame, QRect available);
    void Open1Click();
    void OpenFile(const QString& chosen); // Open1Click after the dialog
    // The handler of every settings control (ScrollBar1..10Change, CheckBox1..15Click and
    // RadioGroup1..3Click): the value label follows the bar, a coupled bar is pushed
    // (whose own handler then runs the chain) or the setting's chain runs. The table in
    // pipeline/settings.h says which control holds which setting and what it runs.
    void settingChanged(uptake::SettingId id);
    // The chains a setting runs besides adjustRED, adjustGREEN and adjustBLUE.
    void RadioGroup1Click(); // the channel assignment: the picture on show is reloaded
    void CheckBox15Click();  // "Blacken in Red"
    void Button1Click();
    // The rows "All to Excel" writes: the results under their rows' captions, with the
    // size and SHA-256 of each active analysed picture as it is now.
    std::vector<uptake::PictureResult> workbookRows() const;
    // What "All to Excel" and "Report..." do first: "Look for nuclei" is checked and every
    // active row without figures is analysed.
    void analyseUnprocessedRows();
    // File, "Report...": the quality-control page of the active rows, written where the
    // save dialog says.
    void ReportClick();
    // The page of the active rows, each analysed anew on a workbench of its own with the
    // settings of its row's latest load; the window's own state is left as it is.
    std::string reportPage();
    // File menu: settings files, the recently opened folders, Quit; Help menu.
    void LoadSettingsClick();
    void SaveSettingsClick();
    // A settings file or a workbook ("FILE" or "FILE:SHEET"); a refused file changes nothing.
    void loadSettingsFile(const QString& path);
    void saveSettingsFile(const QString& path);
    void openRecent(const QString& dir);        // opens the first picture of the folder
    QStringList recentFolders() const;
    void AboutClick();
    void KeysClick();
    // Ctrl+Page Down / Ctrl+Page Up: "Do it" on the next / previous active row.
    void doItOnNeighbour(int direction);
    // Sets every control to s through its own handler, in an order in which no coupled
    // control is pushed, so the displays and figures follow as if the user had set them.
    void applySettings(const uptake::Settings& s);
    void Button2Click();
    void doitclick(QObject* sender); // sender: a row's "Do it" button
    // "Do it" on row j, whether or not its controls exist.
    void doItOnRow(int j);
    // The caption of row j: its file name, as the window shows it.
    QString rowCaption(int j) const { return QString::fromStdString(files[j]); }

    // Methods the handlers share.
    void setred();
    void LoadPict(const std::string& lp);
    void adjustRED();
    void adjustGREEN();
    void adjustBLUE();
    void CountThePixs();
    uptake::Settings readSettings() const;
    // The control that holds a setting, and its value (a bar's position, 0/1 for a box,
    // the item index of a channel group).
    QWidget* settingControl(uptake::SettingId id) const { return m_settingControls[static_cast<std::size_t>(id)]; }
    int settingValue(uptake::SettingId id) const;
    int shownRow() const { return m_shownRow; } // row of the picture on show, or -1
    bool hasCurrentRow() const { return current >= 0 && current < static_cast<int>(elements.size()); }
    // The value panels of a row show its figures (a row without controls shows them
    // when it gets them).
    void showRowFigures(int row);
    // What a value panel shows for a figure: the count, or the percentage with one decimal.
    static QString panelText(const uptake::Figures& figures, uptake::Figure id);

    // Runs body as an event handler: an error raised inside ends it and every handler
    // that called it, and the outermost one shows it once in the error box.
    void handle(const std::function<void()>& body);
    // Sets a bar's position or a box's state from a handler; the control's own handler
    // runs at once, and an error it raised ends the calling handler as well.
    void setPosition(QScrollBar* bar, int value);
    void setChecked(QCheckBox* box, bool on);
    // Shows a message in the error box; replaceable so that a caller can collect them.
    std::function<void(const QString& message, const QString& detail)> errorBox;
    static QString withFullStop(QString message);
    // Opens a written workbook with the desktop's program for .xlsx files, if any.
    std::function<void(const QString& path)> openWorkbook;
    QString lastWorkbook; // path of the last workbook written

    // Controls, named as in the window's layout.
    QMenu* File1 = nullptr;
    QAction* Open1 = nullptr;
    QMenu* Recent1 = nullptr;
    QAction *LoadSettings1 = nullptr, *SaveSettings1 = nullptr, *Report1 = nullptr, *Quit1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction *About1 = nullptr, *Keys1 = nullptr, *NextRow1 = nullptr, *PreviousRow1 = nullptr;
    QScrollArea* scroller = nullptr;
    QWidget* client = nullptr;
    ImageView *Image1, *Image2, *Image3, *Image4, *Image5, *Image6, *Image7, *Image8, *Image9, *Image10, *Image11,
        *Image12;
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5, *GroupBox6;
    RadioGroup *RadioGroup1, *RadioGroup2, *RadioGroup3;
    Panel *Panel1, *Panel2, *Panel3, *Panel4, *Panel5, *Panel6, *Panel7, *Panel8, *Panel9, *Panel10, *Panel11,
        *Panel12, *Panel13, *Panel14, *Panel15;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11,
        *Label12, *Label13, *Label14, *Label15, *Label16, *Label17, *Label18, *Label19, *Label20, *Label21,
        *Label22, *Label23, *Label24, *Label25, *Label26, *Label27, *Label28, *Label29, *Label30, *Label31,
        *Label32, *Label33, *Label34, *Label35, *Label36, *Label37;
    QScrollBar *ScrollBar1, *ScrollBar2, *ScrollBar3, *ScrollBar4, *ScrollBar5, *ScrollBar6, *ScrollBar7,
        *ScrollBar8, *ScrollBar9, *ScrollBar10;
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7, *CheckBox8,
        *CheckBox9, *CheckBox10, *CheckBox11, *CheckBox12, *CheckBox13, *CheckBox14, *CheckBox15;
    Shape *Shape1, *Shape2, *Shape3;
    QPushButton *Button1, *Button2;
    QScrollArea* ScrollBox1;
    // The scrolling part of the settings column (all of GroupBox1 but Panel14) and what
    // it scrolls.
    QScrollArea* settingsScroller = nullptr;
    QWidget* settingsPane = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override; // remembers the window's size and place
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildControls();
    void buildRows();
    // Gives controls to the rows near ScrollBox1's view and takes them from the rows
    // that have left it; runs whenever the list scrolls.
    void placeRows();
    graphelement makeRowControls();
    void showRow(int j, graphelement e); // e's controls become row j's, showing its state
    int rowOf(const QObject* control) const; // the row whose controls hold control, or -1
    void buildMenus();
    // Lays the client out for the room the window gives it.
    void fitClient();
    void rememberFolder(const QString& dir);
    void refreshViews();
    void takeSnapshot();
    // The one place that decides where a row's composite lives: bmp goes into the row,
    // and the oldest row kept in memory beyond kCompositesInMemory moves to a file.
    void keepComposite(int row, std::vector<uint8_t> bmp);
    // Runs a core call with the current row's figures and shows them afterwards, also
    // when the call fails part-way.
    void withRowFigures(const std::function<void(uptake::Figures*)>& call);
    void connectSettings();
    void runChain(uptake::SettingChain chain);
    void releaseBars();
    void markShownRow(int row); // stops a held bar from repeating its step

    std::array<QWidget*, uptake::kSettingCount> m_settingControls{};
    int m_handlerDepth = 0;
    bool m_failed = false;
    QString m_error;
    bool m_shown = false;
    bool m_built = false;         // buildControls has made every control
    bool m_shownHasRow = false;   // the picture on show is the picture of row current
    std::string m_shownPath;      // file of the picture on show
    int m_shownRow = -1;          // its row, if it has one
    QTemporaryDir m_compositeStore;        // removed with the window
    std::vector<int> m_compositesInMemory; // rows whose compositeBmp is held, oldest first
    // Rows [m_rowsFrom, m_rowsTo) have controls; the controls of rows that left the view
    // wait hidden in m_spareRows for the next row that comes into it.
    int m_rowsFrom = 0, m_rowsTo = 0;
    std::vector<graphelement> m_spareRows;
public:
    // The client is as wide as the views while the splash shows, so that it shows without
    // scroll bars, and as wide as the views and the settings column after the first Open.
    static constexpr int kClientWidth = 1574, kClientHeight = 1030, kSplashWidth = 1565;
    // The smallest side the views shrink to; the height of the settings column's
    // scrolling part at full size (down to "Path:").
    static constexpr int kMinViewSide = 160, kPaneHeight = 961;
};
