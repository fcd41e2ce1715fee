// Version of the framework build, shared by every library and program.
#pragma once

const char* ar_versionString();
