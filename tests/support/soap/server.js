// Loopback SOAP servers for the tests, on the `soap` package. One process serves one service
// from a WSDL the tests own, records every request that arrives (path, SOAPAction, content
// type, body) and answers as the test asks through two control calls:
//   POST /__control   {"mode": ..., ...}   how the next SOAP requests are answered
//   POST /__requests                        the recorded requests as JSON (and forgets them)
// Modes: "normal" (the handlers), "fault500", "fault200", "hang", "html404", "noResult" (another
// element), "emptyResponse" (the response element without its result), "dtd", "latin1Header"
// (ISO-8859-1 named only by the Content-Type), "latin1Declared" (named by the XML declaration,
// the Content-Type saying UTF-8), "otherNamespace" (the result's members in the service
// namespace), "multiRef" (SOAP-encoded references). Usage: node server.js --service qorid|mtom|httprio --wsdl FILE --path PATH [--port N]
// It prints "listening on http://127.0.0.1:PORT" once ready.
'use strict';
const http = require('http');
const fs = require('fs');
const soap = require('soap');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const servicePath = args.path;
const wsdlXml = fs.readFileSync(args.wsdl, 'utf8');

let state = { mode: 'normal' };
let requests = [];

const ARRAYS = 'http://schemas.microsoft.com/2003/10/Serialization/Arrays';
const QORID_COMMON = 'http://schemas.datacontract.org/2004/07/Lirmana.Qorid.Common';
const XSD = 'http://www.w3.org/2001/XMLSchema';

function typed(type, value) {
  return { attributes: { 'xsi:type': 'xsd:' + type, 'xmlns:xsd': XSD }, $value: value };
}

function arrayResult(name) {
  return (args_, cb) => {
    cb({
      [name + 'Result']: state.result === undefined ? 0 : state.result,
      pDataOUT: {
        attributes: { 'xmlns:a': ARRAYS, 'xmlns:xsi': 'http://www.w3.org/2001/XMLSchema-instance' },
        'a:anyType': [typed('string', 'hola <mundo>'), typed('int', 42), typed('long', '9007199254740993'),
          typed('double', 2.5), typed('boolean', 'true'), typed('dateTime', '2026-12-24T08:30:00Z'),
          { attributes: { 'xsi:nil': 'true' } }, 'sin tipo'],
      },
      pStError: state.error === undefined ? 'eco' : state.error,
    });
  };
}

function qorid() {
  return {
    SKWsQorid: {
      BasicHttpBinding_IKWsQorid: {
        GetEspecificactionByLenguage(a, cb) {
          const doc = state.documents ? state.documents[`${a.LangId}/${a.ProgramId}`] : state.especification;
          cb({
            GetEspecificactionByLenguageResult: {
              attributes: { 'xmlns:c': QORID_COMMON },
              'c:Especification': doc === undefined ? '' : doc,
              'c:ExitCode': state.exitCode === undefined ? (doc === undefined ? 1 : 0) : state.exitCode,
              'c:Version': '2', // a member the client does not know
            },
          });
        },
        Translate: arrayResult('Translate'),
        Diccionario: arrayResult('Diccionario'),
        TranslateByAPI(a, cb) {
          cb({ TranslateByAPIResult: { attributes: { 'xmlns:c': QORID_COMMON }, 'c:ExitCode': 0 } });
        },
      },
    },
  };
}

// The document services: every operation answers from the contract's shapes, recording is what
// the tests look at.
function documents(kind) {
  const wsdl = wsdlXml;
  const serviceName = /<wsdl:service name="([^"]+)"/.exec(wsdl)[1];
  const portName = /<wsdl:port name="([^"]+)"/.exec(wsdl)[1];
  const contractNs = /xmlns:dc="([^"]+)"/.exec(wsdl)[1];
  const ops = {};
  const opRe = /<wsdl:operation name="([^"]+)">\s*<wsdl:input/g;
  let m;
  while ((m = opRe.exec(wsdl))) {
    const name = m[1];
    ops[name] = (a, cb) => {
      const answers = state.answers || {};
      cb(answers[name] !== undefined ? answers[name] : {});
    };
  }
  return { [serviceName]: { [portName]: ops }, contractNs };
}

const server = http.createServer();
let soapListener = null;

function reply(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type });
  res.end(body);
}

const FAULT = (text) => '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">' +
  '<s:Body><s:Fault><faultcode>s:Server</faultcode><faultstring>' + text + '</faultstring></s:Fault></s:Body></s:Envelope>';

// A reply to GetEspecificactionByLenguage whose document holds "Núñez"; `prefix` qualifies its
// members with the data-contract namespace ("a:") or leaves them in the service's ("").
function especification(declaration, prefix) {
  return declaration + '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>' +
    '<GetEspecificactionByLenguageResponse xmlns="http://tempuri.org/"><GetEspecificactionByLenguageResult ' +
    'xmlns:a="' + QORID_COMMON + '"><' + prefix + 'Especification>{"texto":"Núñez"}</' + prefix + 'Especification><' +
    prefix + 'ExitCode>0</' + prefix + 'ExitCode></GetEspecificactionByLenguageResult></GetEspecificactionByLenguageResponse>' +
    '</s:Body></s:Envelope>';
}

function recorder(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const path = req.url.split('?')[0];
    if (path === '/__control') {
      state = JSON.parse(body.toString() || '{}');
      if (!state.mode) state.mode = 'normal';
      return reply(res, 200, 'application/json', '{}');
    }
    if (path === '/__requests') {
      const out = JSON.stringify(requests);
      requests = [];
      return reply(res, 200, 'application/json', out);
    }
    if (req.method === 'GET' && /^\?wsdl/i.test(req.url.slice(path.length))) {
      const here = `http://127.0.0.1:${server.address().port}${servicePath}`;
      return reply(res, 200, 'text/xml; charset=utf-8', wsdlXml.replace(/location="[^"]*"/g, `location="${here}"`));
    }
    if (req.method === 'POST') {
      requests.push({ path: req.url, soapAction: req.headers.soapaction || null,
        contentType: req.headers['content-type'] || null, body: body.toString() });
      switch (state.mode) {
        case 'hang': return; // never answers
        case 'fault500': return reply(res, 500, 'text/xml; charset=utf-8', FAULT('El servicio falló: prueba'));
        case 'fault200': return reply(res, 200, 'text/xml; charset=utf-8', FAULT('Falla bajo 200'));
        case 'html404': return reply(res, 404, 'text/html', '<html><body><h1>404 Not Found</h1></body></html>');
        case 'noResult':
          return reply(res, 200, 'text/xml; charset=utf-8', '<?xml version="1.0"?><s:Envelope ' +
            'xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><Otra xmlns="http://tempuri.org/"/></s:Body></s:Envelope>');
        case 'emptyResponse':
          return reply(res, 200, 'text/xml; charset=utf-8', '<?xml version="1.0"?><s:Envelope ' +
            'xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><GetEspecificactionByLenguageResponse ' +
            'xmlns="http://tempuri.org/"><Extra>1</Extra></GetEspecificactionByLenguageResponse></s:Body></s:Envelope>');
        case 'latin1Header':
          return reply(res, 200, 'text/xml; charset=ISO-8859-1', Buffer.from(especification('', 'a:'), 'latin1'));
        case 'latin1Declared':
          return reply(res, 200, 'text/xml; charset=utf-8',
            Buffer.from(especification('<?xml version="1.0" encoding="ISO-8859-1"?>', 'a:'), 'latin1'));
        case 'otherNamespace':
          return reply(res, 200, 'text/xml; charset=utf-8', especification('<?xml version="1.0"?>', ''));
        case 'multiRef':
          return reply(res, 200, 'text/xml; charset=utf-8', '<?xml version="1.0"?><s:Envelope ' +
            'xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><GetEspecificactionByLenguageResponse ' +
            'xmlns="http://tempuri.org/"><GetEspecificactionByLenguageResult href="#id1"/>' +
            '</GetEspecificactionByLenguageResponse><multiRef id="id1"><Especification>x</Especification>' +
            '</multiRef></s:Body></s:Envelope>');
        case 'dtd':
          return reply(res, 200, 'text/xml; charset=utf-8', '<?xml version="1.0"?><!DOCTYPE s:Envelope [<!ENTITY a "aaaaaaaa">' +
            '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">' +
            '<s:Body><GetEspecificactionByLenguageResponse xmlns="http://tempuri.org/"/></s:Body></s:Envelope>');
        default: break;
      }
    }
    req.body = body;
    soapListener.call(server, req, res);
  });
}

const services = args.service === 'qorid' ? qorid() : documents(args.service);
delete services.contractNs;
soap.listen(server, {
  path: servicePath,
  services,
  xml: wsdlXml,
  callback: (err) => {
    if (err) { console.error(err); process.exit(1); }
    // The soap package installed its request listener: the recorder goes in front of it.
    soapListener = server.listeners('request')[0];
    server.removeAllListeners('request');
    server.on('request', recorder);
    server.listen(Number(args.port || 0), '127.0.0.1', () => {
      console.log(`listening on http://127.0.0.1:${server.address().port}`);
    });
  },
});
