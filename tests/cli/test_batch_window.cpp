// The batch command's figures against the window's: for every picture of a folder, the
// JSON line of uptake-batch holds exactly the ten figures the window's row shows after
// "Do it" with "Look for nuclei" checked and the same settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/tform1.h"
#include "pipeline/settings_file.h"
#include "tests/app/window_test_util.h"
#include "tests/cli/batch_test_util.h"

using namespace uptake::testing;

namespace {

const std::string kFixtures = UPTAKE_FIXTURES;

struct WindowCase {
    const char* name;
    // Applied to the window's controls after the folder is open; the same settings as
    // the batch command's JSON below.
    std::function<void(TForm1&)> setControls;
    const char* settingsJson; // nullptr: no --settings, the window's start values
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// The ten figures of row j as the batch command writes them (the percentage as its
// formula), from the figures the row's panels show.
std::array<std::string, 10> rowFigures(const uptake::Figures& f) {
    std::array<std::string, 10> t;
    for (const uptake::FigureInfo& info : uptake::kFigures)
        t[uptake::figureIndex(info.id)] = figureText(f, info.id);
    return t;
}

// What the row's panels show, and what they should show for the figures.
std::array<std::string, 10> shownPanels(const graphelement& e) {
    std::array<std::string, 10> t;
    const auto panels = e.valuePanels();
    for (int k = 0; k < 10; ++k)
        t[k] = panels[k]->text().toStdString();
    return t;
}
std::array<std::string, 10> expectedPanels(const uptake::Figures& f) {
    std::array<std::string, 10> t;
    for (const uptake::FigureInfo& info : uptake::kFigures)
        t[uptake::figureIndex(info.id)] = TForm1::panelText(f, info.id).toStdString();
    return t;
}

class BatchEqualsWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BatchEqualsWindow, EveryRowShowsTheBatchFigures) {
    // Pictures of three sizes and layouts: 510 x 510 (sampled to the working size), a
    // 512 x 512 RGBA picture (kept as it is) and a 502 x 623 one. The window writes its
    // composite files into the folder, so it works on copies.
    ScratchFolder dir;
    for (int k = 1; k <= 4; ++k)
        copyFile(kFixtures + "/setC/cells_frame" + std::to_string(k) + ".png",
                 dir.folder() + "frame" + std::to_string(k) + ".png");
    copyFile(kFixtures + "/odd/examplehuman_rgba.png", dir.folder() + "human.png");
    copyFile(kFixtures + "/neurons/mouse_primary_neuron.png", dir.folder() + "neuron.png");

    std::vector<std::string> args = {dir.folder(), "--jobs", "2"};
    ScratchFolder settingsDir;
    if (GetParam().settingsJson) {
        writeFile(settingsDir.folder() + "s.json", GetParam().settingsJson);
        args.insert(args.end(), {"--settings", settingsDir.folder() + "s.json"});
    }
    const BatchRun run = runUptakeBatch(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = jsonLines(run.out);

    TForm1 form;
    form.errorBox = [](const QString& message, const QString&) { ADD_FAILURE() << message.toStdString(); };
    form.show();
    form.handle([&] { form.OpenFile(QString::fromStdString(dir.folder() + "frame1.png")); });
    if (GetParam().setControls)
        GetParam().setControls(form);
    form.CheckBox13->setChecked(true);

    // The window's controls hold the settings the batch command read from its file.
    uptake::Settings batchSettings;
    batchSettings.lookForNuclei = true;
    if (GetParam().settingsJson)
        uptake::applySettingsJson(GetParam().settingsJson, batchSettings);
    EXPECT_EQ(form.readSettings(), batchSettings);

    ASSERT_EQ(form.files.size(), lines.size());
    ASSERT_EQ(fileNames(lines), form.files);
    for (std::size_t j = 0; j < form.elements.size(); ++j) {
        QTest::mouseClick(form.elements[j].doit, Qt::LeftButton);
        const auto shown = rowFigures(form.results[j].figures);
        EXPECT_NE(shown[0], "") << form.files[j];
        EXPECT_EQ(shown, figuresOf(lines[j])) << form.files[j];
        EXPECT_EQ(shownPanels(form.elements[j]), expectedPanels(form.results[j].figures)) << form.files[j];
        EXPECT_EQ(lines[j]["nuccount"].toInt(), form.bench.nuclei.viableEstimate) << form.files[j];
        EXPECT_EQ(lines[j]["nucmode"].toInt(), form.bench.nuclei.modalSize) << form.files[j];
    }
}

// Settings saved from the window's File menu give the batch command the window's figures.
TEST(SavedSettings, BatchReadsWhatTheWindowSaved) {
    ScratchFolder dir;
    for (int k = 1; k <= 2; ++k)
        copyFile(kFixtures + "/setC/cells_frame" + std::to_string(k) + ".png",
                 dir.folder() + "frame" + std::to_string(k) + ".png");
    ScratchFolder settingsDir;
    const std::string saved = settingsDir.folder() + "saved.json";

    TForm1 form;
    form.errorBox = [](const QString& message, const QString&) { ADD_FAILURE() << message.toStdString(); };
    form.show();
    form.handle([&] { form.OpenFile(QString::fromStdString(dir.folder() + "frame1.png")); });
    form.ScrollBar1->setValue(30);   // green "Black at:"
    form.CheckBox10->setChecked(true); // blue "Sq."
    form.ScrollBar7->setValue(60);   // "Min Size:"
    form.ScrollBar9->setValue(8);    // "Extra free area:"
    form.CheckBox13->setChecked(true);
    ModalDriver driver;
    driver.typed = QString::fromStdString(saved);
    driver.arm();
    form.SaveSettings1->trigger();
    ASSERT_TRUE(driver.sawFileDialog);
    ASSERT_TRUE(driver.problem.isEmpty()) << driver.problem.toStdString();

    const BatchRun run = runUptakeBatch({dir.folder(), "--settings", saved});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(fileNames(lines), form.files);
    for (std::size_t j = 0; j < form.elements.size(); ++j) {
        QTest::mouseClick(form.elements[j].doit, Qt::LeftButton);
        EXPECT_NE(rowFigures(form.results[j].figures)[0], "") << form.files[j];
        EXPECT_EQ(rowFigures(form.results[j].figures), figuresOf(lines[j])) << form.files[j];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BatchEqualsWindow,
    ::testing::Values(
        WindowCase{"StartValues", nullptr, nullptr},
        WindowCase{"ChangedCurvesRingAndBlackenInRed",
                   [](TForm1& f) {
                       f.ScrollBar3->setValue(20);  // red "Black at:"
                       f.CheckBox2->setChecked(true); // red "Exp."
                       f.ScrollBar6->setValue(90);  // blue "Full at:"
                       f.ScrollBar9->setValue(3);   // "Extra free area:"
                       f.ScrollBar10->setValue(300); // "Discrim. Size:"
                       f.CheckBox14->setChecked(false);
                       f.CheckBox15->setChecked(true); // "Blacken in Red"
                   },
                   R"({"RedBlack": 20, "RedExp": true, "BlueFull": 90, "NucExtra": 3, "NucDiscrim": 300,
                       "SmallAreas": false, "BlackenInRed": true})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
