// An empty front end, for the development build (whose page comes from the development server)
// and for tests of start-up.
#include "shell/assets.h"

namespace nuvek::shell::embedded {
extern const AssetTable frontend;
const AssetTable frontend{};
}  // namespace nuvek::shell::embedded
