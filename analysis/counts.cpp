#include "analysis/counts.h"
#include <stdexcept>
// Being written.
namespace uptake {
PixelCounts countThePixs(const BmpBuffer&, const BmpBuffer&, const BmpBuffer&, const BmpBuffer&, int, int64_t) { throw std::logic_error("not built yet"); }
int64_t perCell(int64_t, int) { throw std::logic_error("not built yet"); }
}
