#include "forms/Forms.h"

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "forms/Unit3.h"
#include "forms/Unit4.h"
#include "forms/Unit5.h"
#include "forms/Unit6.h"

void createForms()
{
    FormHauptformular = new TFormHauptformular;
    FormNeuerDatensatz = new TFormNeuerDatensatz(FormHauptformular);
    FormDatensatzaendern = new TFormDatensatzaendern(FormHauptformular);
    FormFeldgroessen = new TFormFeldgroessen(FormHauptformular);
    FormExportieren = new TFormExportieren(FormHauptformular);
    FormInfo = new TFormInfo(FormHauptformular);
}

void destroyForms()
{
    delete FormInfo;
    FormInfo = nullptr;
    delete FormExportieren;
    FormExportieren = nullptr;
    delete FormFeldgroessen;
    FormFeldgroessen = nullptr;
    delete FormDatensatzaendern;
    FormDatensatzaendern = nullptr;
    delete FormNeuerDatensatz;
    FormNeuerDatensatz = nullptr;
    delete FormHauptformular;
    FormHauptformular = nullptr;
}
