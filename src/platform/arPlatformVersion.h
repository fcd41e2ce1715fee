// Version of the framework, shared by every library and program. Written into DEBUG log lines
// only; never sent to a peer or compared.
#pragma once

#include <string>

std::string ar_versionString();
