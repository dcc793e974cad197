/*
 * Holds the one shared services record, built on first use.
 */
#include "app/records/ContactServices.h"

namespace app {

TQVO_ContactServices& ContactServices() {
  static TQVO_ContactServices services;
  return services;
}

}  // namespace app
