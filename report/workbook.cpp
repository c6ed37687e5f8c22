#include "report/workbook.h"
#include <stdexcept>
// Being written.
namespace uptake {
std::string sheetName(const std::string&, std::vector<std::string>&) { throw std::logic_error("not built yet"); }
std::string workbookPath(const std::string&, std::time_t) { throw std::logic_error("not built yet"); }
void writeWorkbook(const std::string&, const ExportInput&) { throw std::logic_error("not built yet"); }
}
