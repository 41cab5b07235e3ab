// Placeholder until the reader lands.
#include "iso8211/iso8211.h"

Iso8211Module::Iso8211Module() = default;
Iso8211Module::~Iso8211Module() = default;
