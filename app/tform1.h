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
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/workbench.h"
#include "app/controls.h"
#include "report/snapshot.h"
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

    // Caption panels, labels and value panels in the record order of the figures.
    std::array<Panel*, 10> captionPanels() const;
    std::array<QLabel*, 10> captionLabels() const;
    std::array<Panel*, 10> valuePanels() const;
};

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Program state.
    std::string folder;                 // folder of the opened picture, with trailing '/'
    std::vector<std::string> files;     // its PNG files, sorted
    std::vector<graphelement> elements; // one result row per file
    int current = 0;                    // index of the row on show
    std::vector<uptake::reslts> results; // one snapshot per file
    std::vector<std::vector<uint8_t>> snapshotComposites; // composite BMP bytes of each snapshot
    uptake::Workbench bench;            // the pictures on show and the analysis state
    uptake::WatershedGrids watershedGrids; // scratch grids of the "Watershed" command

    // Handlers, named after control and event.
    void tim();
    void Open1Click();
    void OpenFile(const QString& chosen); // Open1Click after the dialog
    void RadioGroup1Click();
    void ScrollBar1Change();
    void ScrollBar2Change();
    void ScrollBar3Change();
    void ScrollBar4Change();
    void ScrollBar5Change();
    void ScrollBar6Change();
    void ScrollBar7Change();
    void ScrollBar8Change();
    void ScrollBar9Change();
    void ScrollBar10Change();
    void CheckBox1Click();
    void CheckBox2Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void CheckBox6Click();
    void CheckBox7Click();
    void CheckBox8Click();
    void CheckBox9Click();
    void CheckBox10Click();
    void CheckBox11Click();
    void CheckBox12Click();
    void CheckBox13Click();
    void CheckBox14Click();
    void CheckBox15Click();
    void Button1Click();
    void Button2Click();
    void doitclick(QObject* sender);

    // Methods the handlers share.
    void setred();
    void LoadPict(const std::string& lp);
    void adjustRED();
    void adjustGREEN();
    void adjustBLUE();
    void CountThePixs();
    uptake::Settings readSettings() const;
    bool hasCurrentRow() const { return current >= 0 && current < static_cast<int>(elements.size()); }
    uptake::RowFigures rowFigures(int row) const;
    void showRowFigures(int row, const uptake::RowFigures& f);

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

protected:
    void showEvent(QShowEvent* e) override;

private:
    void buildControls();
    void buildRows();
    void refreshViews();
    void takeSnapshot();
    // Runs a core call with the current row's figures and shows them afterwards, also
    // when the call fails part-way.
    void withRowFigures(const std::function<void(uptake::RowFigures*)>& call);
    void blackBarChanged(QScrollBar* black, QLabel* label, QScrollBar* full, void (TForm1::*chain)());
    void fullBarChanged(QScrollBar* full, QLabel* label, QScrollBar* black, void (TForm1::*chain)());
    void exclusiveOptionClicked(QCheckBox* box, QCheckBox* other, void (TForm1::*chain)());
    // Texts of ten labels or panels given in record order, in the order a row shows them.
    static std::array<std::string, 10> shownOrder(const std::array<QLabel*, 10>& recordOrder);

    int m_handlerDepth = 0;
    bool m_failed = false;
    QString m_error;
    bool m_shown = false;
    bool m_shownHasRow = false;   // the picture on show is the picture of row current
    std::string m_shownPath;      // file of the picture on show
};
