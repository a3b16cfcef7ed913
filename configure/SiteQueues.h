#pragma once
// The "Message Queues" page: the queue-manager host and name and the
// site's and the laboratory server's queue names. Every change of an edit
// goes into the model at once.

#include "configure/EditorPage.h"

namespace configure {

class CSiteQueues : public CEditorPage {
public:
    CSiteQueues();
    ~CSiteQueues() override;

    bool OnSetActive();

protected:
    bool OnInitDialog() override;

private:
    struct Field;
    static const Field kFields[];
    void OnChange(const Field& field);
};

} // namespace configure
