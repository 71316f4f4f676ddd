// The link model lives in link.h for now; this unit keeps the module's place
// for the negotiation model that will grow here.
#include "simdrv/link.h"
