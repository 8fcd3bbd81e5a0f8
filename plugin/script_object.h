// The scriptable object of a plug-in instance and its method dispatcher.
#pragma once

#include "method_table.h"
#include "npapi.h"

struct CScriptObject : NPObject {
    NPP npp;
};

extern NPClass ScriptObjectClass;
