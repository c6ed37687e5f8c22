#include "report/snapshot.h"
#include <stdexcept>
// Being written.
namespace uptake {
reslts takeSnapshot(const Settings&, const RowFigures&) { throw std::logic_error("not built yet"); }
std::string compositeFilePath(const std::string&, int) { throw std::logic_error("not built yet"); }
void writeFileAtomically(const std::string&, const std::vector<uint8_t>&, bool) { throw std::logic_error("not built yet"); }
}
