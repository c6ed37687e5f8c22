#include "pipeline/transfer.h"
#include <stdexcept>
// Being written.
namespace uptake {
TransferTable transferTable(const CurveSettings&) { throw std::logic_error("not built yet"); }
void drawCurve(Canvas&, const TransferTable&, int, int, int, int) { throw std::logic_error("not built yet"); }
}
