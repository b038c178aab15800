// The Win32 interface as programs (the port monitor, the installer library, Uninstall, the
// programs of scenario scripts) include it.  Each area has its own header; add yours here.
#pragma once

#include "platform/win32/clock.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/device_io.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/memory_api.h"
#include "platform/win32/module_api.h"
#include "platform/win32/reg_api.h"
#include "platform/win32/string_api.h"
#include "platform/win32/synch.h"
#include "platform/win32/system_api.h"
#include "platform/win32/user_api.h"
#include "platform/win32/version_api.h"
#include "platform/win32/win32_types.h"
#include "platform/win32/winerror.h"
