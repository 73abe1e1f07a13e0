// The dialog templates of the module. On Windows they are resources of the
// executable (resources/tavsfx.rc); the POSIX dialog model has no resources,
// so the same templates are registered with it by name before the first
// dialog opens. Keep both in step.
#pragma once

// Registers every template with the POSIX dialog model; nothing on Windows.
void RegisterDialogTemplates();
