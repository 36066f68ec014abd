#include "velmor_interface.h"

#include <cstring>

// Until the command dispatcher exists, every command answers that it is not built.
char *call_velmor_interface_helper(int, const char *, uint32_t, const vmi_array **, int *nlhs,
                                   vmi_array ***outputs, char **info, int) {
  if (nlhs) *nlhs = 0;
  if (outputs) *outputs = nullptr;
  if (info) *info = nullptr;
  return strdup("this command is not available in this build");
}
