// Resource and control ids of the settings panel (shared by the .rc script and
// the code; plain defines so that the resource compiler reads them).
#pragma once

#define IDD_SETTINGS_PANEL 4000
#define IDC_LEFT_SLIDER 4000
#define IDC_RIGHT_SLIDER 4001
#define IDC_LEFT_LABEL 4002
#define IDC_RIGHT_LABEL 4003
#define IDC_LOCK_CHECK 4006
#define IDC_LEFT_GROUP 4007
#define IDC_RIGHT_GROUP 4008
#define IDC_LOCK_FRAME 4009
