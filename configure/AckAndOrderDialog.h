#pragma once
// The "PIT / HL7" page: whether PIT acknowledgements are generated and
// uploaded, whether HL7 acknowledgements exist and who makes them, and the
// two acknowledgement queues. Some switches are not settings of their own
// but derived, when the page opens, from whether a queue is configured.

#include "configure/EditorPage.h"

namespace configure {

class CAckAndOrderDialog : public CEditorPage {
public:
    CAckAndOrderDialog();
    ~CAckAndOrderDialog() override;

    void OnHL7AppAck();
    void OnHL7KvAck();
    void OnHL7Orders();
    void OnHL7Processing();
    void OnPitAck();
    void OnPitUpload();
    void OnChangeQueueHL7();
    void OnChangeQueuePIT();

    // The page's flags, for the tests as for the controls.
    struct Flags {
        int orders = 0, hl7Acks = 0, pitAck = 0, pitUpload = 0, pmsAcks = 0, clientAcks = 0;
    };
    const Flags& GetFlags() const { return m_flags; }

protected:
    bool OnInitDialog() override;

private:
    void DoDataExchange(bool toControls);
    void OnHL7Maker(int& clicked, int& other);

    Flags m_flags;
    std::string m_pitQueue;
    std::string m_hl7Queue;
};

} // namespace configure
