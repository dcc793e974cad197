// A provider library for the provider-list tests: it exports the two entry points the service checks for (the
// second only when built with PROVIDER_WITH_LINE_OPEN).
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t TSPI_ProviderInit() { return 0; }
#ifdef PROVIDER_WITH_LINE_OPEN
__attribute__((visibility("default"))) int32_t TSPI_LineOpen() { return 0; }
#endif
}
