#pragma once
// Symbols of libquilletplatform.so that its users may call. Everything else stays hidden.
#define PLATFORM_API __attribute__((visibility("default")))
