#include "pipeline/folder.h"
#include <stdexcept>
namespace uptake {
std::vector<std::string> listPictures(const std::string&) { throw std::logic_error("not built yet"); }
void sortNames(std::vector<std::string>&) {}
bool lessByCodeUnits(const std::string& a, const std::string& b) { return a < b; }
}
