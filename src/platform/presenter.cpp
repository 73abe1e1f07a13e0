// The installed presenter. Only the POSIX user-interface model consults it; on
// Windows the desktop presents and this stays null.
#include "platform/presenter.h"

namespace {

Presenter* currentPresenter = nullptr;

}  // namespace

void SetPresenter(Presenter* presenter) { currentPresenter = presenter; }

Presenter* CurrentPresenter() { return currentPresenter; }
