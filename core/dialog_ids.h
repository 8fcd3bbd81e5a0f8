// Resource and control identifiers of the CSP chooser and the PIN dialog.
#pragma once

#define IDD_PINDLG 105
#define IDD_CSPDLG 106
#define IDC_CSPLIST 201
#define IDC_PIN 202
// The line that names the requesting web origin (native-messaging host only), added at run time.
#define IDC_REQUESTER 203
