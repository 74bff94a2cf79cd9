#pragma once
// The request structure window: one call of the endpoint chosen in the catalogue, prepared
// by parameters (headers, elements and array rows, with the JSON body built from them) or
// as a JSON body typed by the user, sent once per transaction, with the response shown.
// The data lives in the API data module; the window keeps none of its own.

#include "framework/controls/TKNavegador.h"
#include "platform/ui/DBEdit.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/SpeedButton.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <memory>

class TDtmVelorim;
class SDataSource;
class ResponseView;

class TFrmRequestStruct : public QDialog {
    Q_OBJECT
public:
    TFrmRequestStruct(TDtmVelorim* dtm, QWidget* AOwner = nullptr);
    ~TFrmRequestStruct() override;

    // Modes, as the catalogue sets them through the tabs' visibility.
    void ModoParametros();
    void ModoJSON();

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    kv::DBEdit *DBECOD_ENDP, *DBENMB_ENDP, *DBEURL_ENDP, *DBERES_ENDP, *DBEIDE_TRAN;
    kv::PageControl* PageControlData;
    kv::TabSheet *TbShtHeaders, *TbShElements, *TabShtRequestParametros, *TbShtJSON, *TbShtResponse;
    kv::DBGrid* DBGridHeders;
    TKNavegador* KNvgdrHeader;
    kv::DBGrid* DBGridElements;
    TKNavegador* KNvgdrElements;
    kv::SpeedButton* SpdBttnTransaction;
    kv::SpeedButton* SpdBttnRefrescar;
    kv::DBGrid* DBGrid1;
    TKNavegador* KNavegador1;
    QPlainTextEdit* MemoJSON;
    kv::SpeedButton* SpdBttnCrearConsumoAPI;
    kv::SpeedButton* SpdBttnCancelar;
    QPlainTextEdit* MemoCopy;
    kv::SpeedButton* SpdBttnLoadJSON;
    kv::SpeedButton* SpdBttnCancelaJSON;
    kv::SpeedButton* SpdBttnRefreshJSON;
    QPlainTextEdit* MemoJSONResponse;
    // Around the response text: its tree, headers, the call's evidence, "Copiar como curl".
    ResponseView* VistaRespuesta = nullptr;
    SDataSource* SDataSource1;

    // Handlers.
    void KNvgdrElementsClick(QObject* Sender, kv::NavigateBtn Button);
    void SpdBttnTransactionClick();
    void SpdBttnCrearConsumoAPIClick();
    void SpdBttnRefrescarClick();
    void SpdBttnLoadJSONClick();
    void SpdBttnRefreshJSONClick();
    void SpdBttnCancelarClick();
    void FormClose();

    // Builds the body from the elements and array rows as they stand and shows it on the
    // Request page. Every post, cancel or move of either dataset asks for it (once per turn
    // of the event loop); the send and the refresh call it at once.
    void RebuildBody();

    // Runs the close rules unless they already ran (every way of closing calls it; a host
    // whose process ends with the window open calls it too).
    void closeOnce();

    // The status line during a busy call ("Consumiendo… N s"); hidden otherwise.
    QLabel* LblEstado = nullptr;

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class BodyLink;
    void build();
    void layoutHeader();
    void layoutPage(QWidget* page);
    void scheduleRebuild();
    void keepOnTopLevelElement();
    void hideStoredCells();
    void hideStoredCellsNow();
    void postPendingEdits();
    void showFieldTips();
    // The recorded response of the transaction just sent, into VistaRespuesta.
    void showRecordedResponse();
    QString copyAsCurl();
    template <class Send>
    QString busySend(kv::SpeedButton* pressed, Send&& send);

    TDtmVelorim* DtmVelorim;
    std::unique_ptr<BodyLink> m_elementsLink, m_rowsLink;
    bool m_parametros = false;
    bool m_rebuildPending = false;
    bool m_keepPending = false;
    bool m_hidePending = false;
    bool m_closed = false;
};
