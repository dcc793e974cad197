// The provider installer: a silent program that makes sure the telephony provider shipped beside it is listed
// with the telephony service. Arguments are ignored. It writes nothing; the exit code tells the outcome: 0 when
// the provider is listed (now or before), 1 otherwise.
#include <exception>

#include "tspbridge/TspiSetup.h"

int main() {
  try {
    return framework::tspbridge::InstallTelephonyProvider(framework::tspbridge::kTelephonyProviderFile, 0) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}
