// The scriptable object of a plug-in instance and its method dispatcher.
#pragma once

#include "method_table.h"
#include "npapi.h"

struct CScriptObject : NPObject {
    // The instance the object was made for; null once that instance has been destroyed.
    NPP npp;
};

extern NPClass ScriptObjectClass;
