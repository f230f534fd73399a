// The searches one code unit at a time, for processors without vectors.
#include "html/UnitSearchKernels.h"

namespace tavi::html::search {

const TKernels kScalarKernels = {FindUnitRest, CopyPlainRest};

}  // namespace tavi::html::search
