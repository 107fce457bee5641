// Identifiers of the classes' test resources.
#pragma once

#define IDD_TEST 101
#define IDC_HOST 300
