// Calls one operation of a SOAP service with the `soap` package's client, configured from the
// service's description, and prints {"result": ..., "request": ...} as JSON (or {"error": ...}).
//   node client.js WSDL_URL OPERATION '{"LangId":"2"}'
'use strict';
const soap = require('soap');

(async () => {
  const [wsdlUrl, operation, args] = process.argv.slice(2);
  try {
    const client = await soap.createClientAsync(wsdlUrl);
    const [result] = await client[operation + 'Async'](JSON.parse(args || '{}'));
    console.log(JSON.stringify({ result, request: client.lastRequest }));
  } catch (e) {
    const body = e.response && e.response.data;
    console.log(JSON.stringify({ error: e.message, body: typeof body === 'string' ? body : null }));
  }
})();
