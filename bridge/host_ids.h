// Resource and control identifiers of QuorvanHost.exe's own dialog (the signing dialogs' ids,
// 105, 106 and 201-203, are taken by core/dialog_ids.h).
#pragma once

#define IDD_CONSENT 110
#define IDC_CONSENT_TEXT 301
